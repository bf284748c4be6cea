import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openHooked } from './hooks.mjs';

let s, page;
before(async () => { s = await openHooked(); page = s.page; page.setDefaultTimeout(15000); });
after(async () => { await s.close(); });
beforeEach(async () => {
  await page.reload();
  await page.waitForFunction(() => window.__t);
});

const record = () => page.evaluate(() => ({ ...__t.S() }));
const DEF = () => page.evaluate(() => ({ ...__t.settings.DEF }));
const pressed = (id) => page.evaluate((g) => __t.controls.segVal(g), id);
// Puts clips into the list and selects one, as the import would.
const withClips = (kinds, cur = 0) => page.evaluate(([ks, c]) => {
  const { st, settings } = __t;
  st.clips = ks.map((kind, i) => ({
    kind, file: null, name: `clip${i}`, url: null, dur: kind === 'photo' ? 0 : 12, w: 1920, h: 1080,
    s: { ...__t.S(), material: i % 2 ? 'slog3' : 'rec709' },
    raw: [], auto: { exp: 1 + i / 10, wb: [1, 1, 1], lo: 0, hi: 1 },
    thumb: Object.assign(document.createElement('canvas'), { width: 264, height: 148 }),
  }));
  st.cur = c;
  __t.controls.loadUI();
}, [kinds, cur]);

test('control interactions write the current record', async () => {
  const cases = [
    { name: 'slider by arrow keys', act: async () => { await page.focus('#xExpAmt'); for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight'); }, want: { xExpAmt: 63 } },
    { name: 'slider to its ends', act: async () => { await page.focus('#aStrength'); await page.keyboard.press('End'); await page.focus('#xSharpAmt'); await page.keyboard.press('Home'); }, want: { aStrength: 100, xSharpAmt: 0 } },
    { name: 'look intensity typed in', act: () => page.locator('#lookAmt').fill('35'), want: { lookAmt: 35 } },
    { name: 'switch on', act: () => page.click('#xCon'), want: { xCon: true } },
    { name: 'switches off', act: async () => { await page.click('#xDen'); await page.click('#aOn'); }, want: { xDen: false, aOn: false } },
    { name: 'material S-Log3', act: () => page.click('#material [data-v=slog3]'), want: { material: 'slog3' } },
    { name: 'sound mode speech', act: () => page.click('#aMode [data-v=speech]'), want: { aMode: 'speech' } },
    { name: 'click on the group between its buttons', act: () => page.click('#material', { position: { x: 1, y: 1 } }), want: {} },
    { name: 'disabled sound mode button', act: async () => { await page.click('#aOn'); await page.click('#aMode [data-v=speech]', { force: true }); }, want: { aOn: false } },
    { name: 'detail slider in the disclosure', act: async () => { await page.click('#aMore summary'); await page.locator('#aLoud').fill('80'); }, want: { aLoud: 80 } },
    { name: 'export choices change no record', act: async () => { await page.click('#xMode [data-v=join]'); await page.click('#xQual [data-v=max]'); }, want: {} },
  ];
  const def = await DEF();
  for (const c of cases) {
    // Back to the start state without a reload: a fresh draft, the markup's export choices.
    await page.evaluate(() => {
      const { st, settings, controls } = __t;
      st.draft = settings.copyRec(settings.DEF);
      controls.segSet('xMode', 'single');
      controls.segSet('xQual', 'high');
      document.getElementById('aMore').open = false;
      controls.loadUI();
    });
    await c.act();
    assert.deepEqual(await record(), { ...def, ...c.want }, c.name);
  }
  // The last case pressed the export choices on the page instead.
  assert.equal(await pressed('xMode'), 'join');
  assert.equal(await pressed('xQual'), 'max');
});

test('controls show the start record: outputs, fills, pressed buttons', async () => {
  const ui = await page.evaluate(() => {
    const { RANGES } = __t.settings;
    return {
      outs: RANGES.map((k) => document.getElementById(`o_${k}`).textContent),
      fills: RANGES.map((k) => document.getElementById(k).style.getPropertyValue('--p')),
      pressed: ['material', 'aMode', 'xMode', 'xQual'].map((g) => __t.controls.segVal(g)),
      status: [document.getElementById('status').className, document.getElementById('status').textContent],
    };
  });
  assert.deepEqual(ui.outs, ['100 %', '70 %', '70 %', '15 %', '50 %', '40 %', '50 %', '50 %', '50 %', '60 %', '40 %', '50 %', '30 %', '15 %']);
  assert.deepEqual(ui.fills, ['100%', '70%', '70%', '15%', '50%', '40%', '50%', '50%', '50%', '60%', '40%', '50%', '30%', '15%']);
  assert.deepEqual(ui.pressed, ['rec709', 'music', 'single', 'high']);
  assert.deepEqual(ui.status, ['st', 'Erst Clips hinzufügen.']);
});

const rowState = () => page.evaluate(() => [...document.querySelectorAll('.line')].map((r) => {
  const name = r.querySelector('.nm').textContent;
  return `${name}${r.classList.contains('off') ? ' off' : ''}${r.hidden ? ' hidden' : ''}`;
}));

test('rows follow switches and the sound mode', async () => {
  assert.deepEqual(await rowState(), [
    'Verbessern', 'Sprache hidden', 'Hintergrund hidden', 'Wärme hidden', 'Zischlaute hidden', 'Bass', 'Klarheit',
    'Lautstärke', 'Pegel angleichen', 'Brummen entfernen', 'Belichtung', 'Farbtemperatur', 'Kontrast off',
    'Entrauschen', 'Schärfen',
  ]);
  await page.click('#aMode [data-v=speech]');
  await page.click('#xCon');
  await page.click('#xWb');
  await page.click('#aMore summary');
  await page.click('#aComp'); // a switch without a slider never dims its row
  assert.deepEqual(await rowState(), [
    'Verbessern', 'Sprache', 'Hintergrund', 'Wärme', 'Zischlaute', 'Bass hidden', 'Klarheit hidden',
    'Lautstärke', 'Pegel angleichen', 'Brummen entfernen', 'Belichtung', 'Farbtemperatur off', 'Kontrast',
    'Entrauschen', 'Schärfen',
  ]);
});

test('a slider keeps its value while its switch is off', async () => {
  await page.focus('#xDenAmt');
  await page.keyboard.press('Home');
  assert.deepEqual(await rowState().then((r) => r[13]), 'Entrauschen', 'a slider at 0 with its switch on is not dimmed');
  await page.locator('#xDenAmt').fill('42');
  await page.click('#xDen');
  assert.equal((await rowState())[13], 'Entrauschen off');
  assert.deepEqual(await page.evaluate(() => [__t.S().xDenAmt, document.getElementById('xDenAmt').value]), [42, '42']);
  await page.click('#xDen');
  assert.equal((await rowState())[13], 'Entrauschen');
  assert.equal((await record()).xDenAmt, 42);
});

const soundState = () => page.evaluate(() => ({
  more: [...document.querySelectorAll('#aMore input')].map((e) => e.disabled),
  modes: [...document.querySelectorAll('#aMode button')].map((e) => e.disabled),
  strength: document.getElementById('aStrength').disabled,
  mainOff: document.querySelector('.line.main').classList.contains('off'),
  ab: document.getElementById('abAudio').disabled,
}));

test('sound off disables the sound mode and the detail controls, and dims the main row', async () => {
  await withClips(['video']);
  assert.deepEqual(await soundState(), { more: Array(9).fill(false), modes: [false, false], strength: false, mainOff: false, ab: false });
  await page.click('#aOn');
  assert.deepEqual(await soundState(), { more: Array(9).fill(true), modes: [true, true], strength: false, mainOff: true, ab: true });
  await page.click('#aOn');
  assert.deepEqual(await soundState(), { more: Array(9).fill(false), modes: [false, false], strength: false, mainOff: false, ab: false });
});

test('the A/B sound toggle needs a selected video with sound on', async () => {
  const cases = [
    [[], -1, true, true],
    [['video'], 0, true, false],
    [['photo'], 0, true, true],
    [['photo', 'video'], 1, true, false],
    [['video'], 0, false, true],
  ];
  for (const [kinds, cur, aOn, disabled] of cases) {
    const got = await page.evaluate(([ks, c, on]) => {
      const { st, settings, controls } = __t;
      st.clips = ks.map((kind) => ({ kind, s: { ...settings.DEF, aOn: on }, auto: null, raw: [] }));
      st.cur = c;
      st.draft.aOn = on;
      controls.loadUI();
      return document.getElementById('abAudio').disabled;
    }, [kinds, cur, aOn]);
    assert.equal(got, disabled, JSON.stringify([kinds, cur, aOn]));
  }
});

test('look "none" makes the intensity row invisible but keeps its place and value', async () => {
  const box = () => page.evaluate(() => {
    const row = document.getElementById('lookAmtRow');
    return { vis: getComputedStyle(row).visibility, h: row.getBoundingClientRect().height, v: __t.S().lookAmt };
  });
  await page.locator('#lookAmt').fill('55');
  const shown = await box();
  assert.equal(shown.vis, 'visible');
  await page.evaluate(() => { __t.S().look = 'none'; __t.controls.loadUI(); });
  const gone = await box();
  assert.deepEqual(gone, { vis: 'hidden', h: shown.h, v: 55 });
  assert.ok(gone.h > 0);
  await page.evaluate(() => { __t.S().look = 'clean'; __t.controls.loadUI(); });
  assert.equal((await box()).vis, 'visible');
});

test('look cards: exactly the card of the record is pressed', async () => {
  const got = await page.evaluate(() => {
    const { looks, controls, settings } = __t;
    const grid = document.getElementById('looks');
    // Cards stand in for the look section's own when it has made none.
    if (!grid.children.length) {
      looks.LOOKS.push({ id: 'clean' }, { id: 'none' }, { id: 'film' });
      for (let i = 0; i < 3; i++) grid.append(Object.assign(document.createElement('button'), { className: 'look' }));
    }
    const ids = looks.LOOKS.map((l) => l.id);
    const res = [];
    for (const id of [ids[0], ids[ids.length - 1], 'missing']) {
      __t.S().look = id;
      controls.loadUI();
      res.push([id, [...grid.children].map((c) => c.getAttribute('aria-pressed')), ids]);
    }
    return res;
  });
  for (const [id, pressedCards, ids] of got) {
    assert.deepEqual(pressedCards, ids.map((x) => String(x === id)), id);
  }
});

test('with a clip selected, edits go to its record only; the draft returns when none is selected', async () => {
  await page.locator('#xWbAmt').fill('11');
  await withClips(['video', 'video'], 1);
  assert.equal(await page.locator('#o_xWbAmt').textContent(), '11 %', 'new clips copied the draft');
  await page.locator('#xWbAmt').fill('77');
  await page.click('#material [data-v=rec709]');
  const r = await page.evaluate(() => {
    const { st } = __t;
    return [st.clips[0].s.xWbAmt, st.clips[1].s.xWbAmt, st.clips[1].s.material, st.clips[0].s.material, st.draft.xWbAmt, st.draft.material];
  });
  assert.deepEqual(r, [11, 77, 'rec709', 'rec709', 11, 'rec709']);
  // The selected clip was measured again under its new material and its tile redrawn.
  const after = await page.evaluate(() => ({
    autos: __t.st.clips.map((c) => c.auto),
    tiles: [...document.querySelectorAll('#clips .clip .du')].map((d) => d.textContent),
  }));
  assert.deepEqual(after.autos, [{ exp: 1, wb: [1, 1, 1], lo: 0, hi: 1 }, { exp: 1, wb: [1, 1, 1], lo: 0, hi: 1 }]);
  assert.equal(after.tiles.length, 2);
  assert.ok(after.tiles.every((t) => !t.includes('S-Log3')), after.tiles.join(' | '));
  await page.evaluate(() => { __t.st.clips = []; __t.st.cur = -1; __t.controls.loadUI(); });
  assert.equal(await page.locator('#xWbAmt').inputValue(), '11');
  assert.equal(await page.locator('#material [data-v=rec709]').getAttribute('aria-pressed'), 'true');
});

test('material while no clip is selected changes only the draft', async () => {
  await page.evaluate(() => { window.__auto = __t.st.sampleAuto; window.__autoVals = JSON.stringify(__t.st.sampleAuto); });
  await page.click('#material [data-v=slog3]');
  const r = await page.evaluate(() => [__t.st.draft.material, __t.st.sampleAuto === window.__auto, JSON.stringify(__t.st.sampleAuto) === window.__autoVals]);
  assert.deepEqual(r, ['slog3', true, true]);
});

test('apply-to-all copies the current record to every clip and reports it', async () => {
  // Nothing happens without clips.
  await page.evaluate(() => __t.controls.applyAll());
  assert.equal(await page.locator('#status').textContent(), 'Erst Clips hinzufügen.');

  await withClips(['video', 'photo', 'video'], 0);
  await page.evaluate(() => { document.getElementById('clipSec').hidden = false; });
  await page.locator('#lookAmt').fill('20');
  await page.click('#aMode [data-v=speech]');
  await page.click('#xCon');
  const before = await page.evaluate(() => __t.st.clips.map((c) => [c.s, c.auto, c.raw]));
  await page.click('#applyAll');
  const r = await page.evaluate(() => {
    const { st } = __t;
    return {
      status: [document.getElementById('status').className, document.getElementById('status').textContent],
      recs: st.clips.map((c) => ({ ...c.s })),
      distinct: new Set(st.clips.map((c) => c.s)).size,
      autos: st.clips.map((c) => c.auto.exp),
      draft: st.draft.lookAmt,
    };
  });
  assert.deepEqual(r.status, ['st done', 'Look & Einstellungen auf alle 3 Clips übertragen. Belichtung und Farbe bleiben pro Clip automatisch angepasst.']);
  assert.equal(r.distinct, 3);
  assert.deepEqual(r.recs.map((x) => x.material), ['rec709', 'slog3', 'rec709']);
  for (const x of r.recs) assert.deepEqual([x.lookAmt, x.aMode, x.xCon], [20, 'speech', true]);
  assert.deepEqual(r.autos, before.map((b) => b[1].exp));
  assert.equal(r.draft, 100);
  // The selected clip got a fresh record: editing it now leaves the others alone.
  await page.locator('#lookAmt').fill('90');
  assert.deepEqual(await page.evaluate(() => __t.st.clips.map((c) => c.s.lookAmt)), [90, 20, 20]);
});

test('the status line builds only the spinner as markup', async () => {
  const got = await page.evaluate(() => {
    const { setStatus, SPIN } = __t.status;
    const el = document.getElementById('status');
    const out = [];
    setStatus('<img src=x onerror="window.__pwned=1">Datei „<b>a</b>.mov“', 'err');
    out.push([el.className, el.textContent, el.children.length]);
    setStatus(`${SPIN}Lade 1 von 2 <img src=x onerror="window.__pwned=1"> …`, 'work', true);
    out.push([el.className, el.textContent, [...el.children].map((c) => c.outerHTML)]);
    setStatus('Fertig.');
    out.push([el.className, el.textContent, el.children.length]);
    return out;
  });
  assert.deepEqual(got, [
    ['st err', '<img src=x onerror="window.__pwned=1">Datei „<b>a</b>.mov“', 0],
    ['st work', 'Lade 1 von 2 <img src=x onerror="window.__pwned=1"> …', ['<span class="spin"></span>']],
    ['st', 'Fertig.', 0],
  ]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(s.errors, []);
});
