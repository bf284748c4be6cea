import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename, extname } from 'node:path';
import { openStudio } from './harness.mjs';
import { fixtures } from './media.mjs';

let fx;
before(() => { fx = fixtures(); });
after(() => fx?.cleanup());

// Records every text and class the status line shows, and every object URL made and released.
const RECORDER = () => {
  window.__statusLog = [];
  window.__urls = { made: [], revoked: [] };
  const mk = URL.createObjectURL.bind(URL), rv = URL.revokeObjectURL.bind(URL);
  // The sound's worklet script is made once at start and kept for the page's life: not counted.
  URL.createObjectURL = (b) => { const u = mk(b); if (b.type !== 'text/javascript') window.__urls.made.push(u); return u; };
  URL.revokeObjectURL = (u) => { window.__urls.revoked.push(u); rv(u); };
  document.addEventListener('DOMContentLoaded', () => {
    const s = document.getElementById('status');
    new MutationObserver(() => window.__statusLog.push({ cls: s.className, html: s.innerHTML })).observe(s, { childList: true, subtree: true, characterData: true, attributes: true });
  });
};

async function studio(opts = {}) {
  const s = await openStudio({ initScript: RECORDER, ...opts });
  await s.page.waitForFunction(() => document.getElementById('file'));
  return s;
}

const TYPES = { '.webm': 'video/webm', '.mp4': 'video/mp4', '.mov': 'video/quicktime', '.jpg': 'image/jpeg', '.png': 'image/png', '.heic': 'image/heic' };
const asUpload = (f) => (typeof f === 'string' ? { name: basename(f), mimeType: TYPES[extname(f)] || '', buffer: readFileSync(f) } : f);

/** Chooses files through the chooser and waits for the run's summary. */
async function importVia(page, files) {
  await page.evaluate(() => { window.__statusLog.length = 0; });
  await page.setInputFiles('#file', files.map(asUpload));
  await page.waitForFunction(() => /bereit\.|reinziehen/.test(document.getElementById('status').textContent)
    && !document.getElementById('status').classList.contains('work'), null, { timeout: 60000 });
}

const tiles = (page) => page.$$eval('#clips .clip', (ts) => ts.map((t) => ({
  no: t.querySelector('.no').textContent,
  nm: t.querySelector('.nm').textContent,
  du: t.querySelector('.du').textContent,
  cur: t.getAttribute('aria-current'),
  title: t.title,
  thumb: [t.querySelector('canvas').width, t.querySelector('canvas').height],
})));

const stageState = (page) => page.evaluate(() => ({
  play: !document.getElementById('play').disabled,
  scrub: !document.getElementById('scrub').disabled,
  time: document.getElementById('time').textContent,
  tag: document.getElementById('fmtTag').textContent,
  noteHidden: document.getElementById('note').hidden,
  src: document.getElementById('video').getAttribute('src'),
}));

test('mixed import: working texts, failures counted, tiles, first clip selected, failed URLs released', async () => {
  const s = await studio();
  const { page } = s;
  try {
    const pageLoads = [];
    page.on('request', (r) => { if (r.url().includes('/quarnelo/')) pageLoads.push(r.url()); });
    const failures = [];
    page.on('console', (m) => { if (m.type() === 'error') failures.push(m.text()); });
    await importVia(page, [fx.webm, fx.jpeg, fx.randomMp4, fx.mp4, fx.randomHeic, fx.mov, fx.rotated, fx.endless, fx.sound,
      { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a clip') }]);

    const log = await page.evaluate(() => window.__statusLog);
    const working = [...new Set(log.filter((e) => e.cls === 'st work').map((e) => e.html))];
    assert.deepEqual(working, Array.from({ length: 9 }, (_, k) => `<span class="spin"></span>Lade ${k + 1} von 9 und analysiere …`));
    const st = await page.$eval('#status', (e) => ({ cls: e.className, text: e.textContent }));
    assert.deepEqual(st, { cls: 'st err', text: '4 Videos und 1 Foto bereit. 4 Dateien konnte der Browser nicht öffnen (HEIC/RAW bitte als JPG).' });

    assert.deepEqual(await tiles(page), [
      { no: '01', nm: 'clip.webm', du: '0:03 · 16:9', cur: 'true', title: 'clip.webm – ziehen zum Sortieren', thumb: [264, 148] },
      { no: '02', nm: 'photo.jpg', du: 'Foto · 9:16', cur: 'false', title: 'photo.jpg – ziehen zum Sortieren', thumb: [264, 148] },
      { no: '03', nm: 'clip.mp4', du: '0:03 · 16:9', cur: 'false', title: 'clip.mp4 – ziehen zum Sortieren', thumb: [264, 148] },
      { no: '04', nm: 'clip.mov', du: '0:03 · 9:16', cur: 'false', title: 'clip.mov – ziehen zum Sortieren', thumb: [264, 148] },
      { no: '05', nm: 'rotated.mp4', du: '0:03 · 9:16', cur: 'false', title: 'rotated.mp4 – ziehen zum Sortieren', thumb: [264, 148] },
    ]);
    assert.equal(await page.$eval('#clipCount', (e) => e.textContent), '5');
    assert.equal(await page.$eval('#clipSec', (e) => e.hidden), false);
    assert.equal(await page.$$eval('#clips .addclip', (b) => b.map((x) => x.textContent).join()), '+ Clips');

    const recs = await page.evaluate(() => window.__qrn.clips().map((c) => ({ kind: c.kind, w: c.w, h: c.h, raw: c.raw.length, url: !!c.url, mat: c.s.material })));
    assert.deepEqual(recs, [
      { kind: 'video', w: 320, h: 180, raw: 8, url: true, mat: 'rec709' },
      { kind: 'photo', w: 180, h: 320, raw: 1, url: false, mat: 'rec709' }, // orientation tag applied
      { kind: 'video', w: 320, h: 180, raw: 8, url: true, mat: 'rec709' },
      { kind: 'video', w: 216, h: 384, raw: 8, url: true, mat: 'rec709' },
      { kind: 'video', w: 180, h: 320, raw: 8, url: true, mat: 'rec709' }, // rotation applied
    ]);
    // The thumbnail shows the picture: its middle is not black.
    const thumbLit = await page.$eval('#clips .clip canvas', (c) => {
      const d = c.getContext('2d').getImageData(132, 74, 1, 1).data;
      return d[0] + d[1] + d[2] > 0;
    });
    assert.equal(thumbLit, true);

    // Seven files went the video way; the three that failed gave their URLs back.
    const urls = await page.evaluate(() => window.__urls);
    const clipUrls = await page.evaluate(() => window.__qrn.clips().map((c) => c.url).filter(Boolean));
    assert.equal(urls.made.length, 7);
    assert.deepEqual(urls.revoked.sort(), urls.made.filter((u) => !clipUrls.includes(u)).sort());
    assert.equal(urls.revoked.length, 3);

    // Each failed file for its own reason, on the console only.
    const why = (name) => failures.find((f) => f.includes(`Import von ${name} `)) || '';
    assert.match(why('endless.webm'), /Länge des Videos ist unbekannt/);
    assert.match(why('sound.mp4'), /Datei enthält kein Bild/);
    assert.match(why('random.mp4'), /Error: error/);
    assert.ok(why('random.heic'));

    const stage = await stageState(page);
    assert.equal(stage.play, true);
    assert.equal(stage.noteHidden, true);
    assert.equal(stage.tag, 'Querformat16:9 · 320×180');

    // A run of unaccepted files only says so.
    await importVia(page, [{ name: 'song.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('x') }]);
    assert.deepEqual(await page.$eval('#status', (e) => [e.className, e.textContent]), ['st err', 'Bitte Videos oder Fotos reinziehen.']);
    assert.equal((await tiles(page)).length, 5);
    assert.deepEqual(pageLoads, [], 'the players never load the page address');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('selection of photo and video; a waiting selection never finishes over a newer one', async () => {
  const s = await studio();
  const { page } = s;
  try {
    await page.clock.install();
    await importVia(page, [fx.mp4, fx.jpeg]);
    assert.equal(await page.$eval('#status', (e) => e.textContent), '1 Video und 1 Foto bereit.');
    await page.click('#clips .clip:nth-child(2)');
    await page.waitForFunction(() => document.getElementById('time').textContent === 'Foto');
    await page.waitForFunction(() => document.getElementById('fmtTag').textContent.includes('180×320'));
    let st = await stageState(page);
    assert.deepEqual({ play: st.play, scrub: st.scrub, tag: st.tag, src: st.src }, { play: false, scrub: false, tag: 'Story / Reel9:16 · 180×320', src: null });
    assert.deepEqual((await tiles(page)).map((t) => t.cur), ['false', 'true']);

    await page.click('#clips .clip:nth-child(1)');
    await page.waitForFunction(() => !document.getElementById('play').disabled);
    st = await stageState(page);
    assert.equal(st.tag, 'Querformat16:9 · 320×180');
    assert.equal(st.scrub, true);

    // Video picked, then at once the photo: the photo empties the player, so the video's
    // wait can only end by its time-out, long after the photo is shown.
    await page.evaluate(() => { window.__late = window.__qrn.selectClip(0).then(() => 'settled'); window.__qrn.selectClip(1); });
    await page.waitForFunction(() => document.getElementById('fmtTag').textContent.includes('180×320'));
    await page.clock.fastForward(20000);
    // The video's selection has given up: its wait ended and it returned.
    assert.equal(await page.evaluate(() => window.__late), 'settled');
    st = await stageState(page);
    assert.deepEqual({ play: st.play, scrub: st.scrub, time: st.time, tag: st.tag, src: st.src },
      { play: false, scrub: false, time: 'Foto', tag: 'Story / Reel9:16 · 180×320', src: null });
    assert.deepEqual((await tiles(page)).map((t) => t.cur), ['false', 'true']);
    // The stage shows the photo, not a black frame.
    const lit = await page.evaluate(() => {
      const gl = document.getElementById('gl');
      const c = document.createElement('canvas');
      c.width = gl.width; c.height = gl.height;
      const g = c.getContext('2d');
      g.drawImage(gl, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
      return [gl.width, gl.height, sum > 0];
    });
    assert.deepEqual(lit, [180, 320, true]);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('removal keeps the selected clip, tiles act on their own clip, the last removal restores the sample', async () => {
  const s = await studio();
  const { page } = s;
  const names = async () => (await tiles(page)).map((t) => t.nm + (t.cur === 'true' ? '*' : ''));
  try {
    await importVia(page, [fx.webm, fx.jpeg, fx.mp4, fx.png]);
    assert.deepEqual(await names(), ['clip.webm*', 'photo.jpg', 'clip.mp4', 'square.png']);
    await page.click('#clips .clip:nth-child(3)');
    await page.waitForFunction(() => document.querySelector('#clips .clip:nth-child(3)')?.getAttribute('aria-current') === 'true');

    // Keep the old tile of photo.jpg, remove the first clip, then press × on the old tile:
    // it must remove photo.jpg, which it shows, not clip.mp4, which now stands at its old index.
    await page.evaluate(() => { window.__oldTile = document.querySelector('#clips .clip:nth-child(2)'); });
    await page.click('#clips .clip:nth-child(1) .x');
    await page.evaluate(() => window.__oldTile.querySelector('.x').click());
    await page.waitForFunction(() => document.querySelectorAll('#clips .clip').length === 2);
    await page.waitForFunction(() => document.querySelector('#clips .clip[aria-current="true"] .nm')?.textContent === 'clip.mp4');
    assert.deepEqual(await names(), ['clip.mp4*', 'square.png']);
    assert.deepEqual((await tiles(page)).map((t) => t.no), ['01', '02']);

    // Removing the selected last clip selects the one before it.
    await page.click('#clips .clip:nth-child(2)');
    await page.waitForFunction(() => document.querySelector('#clips .clip:nth-child(2)')?.getAttribute('aria-current') === 'true');
    await page.click('#clips .clip:nth-child(2) .x');
    await page.waitForFunction(() => document.querySelector('#clips .clip:nth-child(1)')?.getAttribute('aria-current') === 'true');
    assert.deepEqual(await names(), ['clip.mp4*']);
    // The tile is current at once; play follows when the reselected video has loaded.
    await page.waitForFunction(() => !document.getElementById('play').disabled);

    await page.click('#clips .clip:nth-child(1) .x');
    await page.waitForFunction(() => document.getElementById('clipSec').hidden);
    const st = await stageState(page);
    assert.deepEqual(await page.$eval('#status', (e) => [e.className, e.textContent]), ['st', 'Erst Clips hinzufügen.']);
    assert.deepEqual({ play: st.play, scrub: st.scrub, noteHidden: st.noteHidden, src: st.src }, { play: false, scrub: false, noteHidden: false, src: null });
    // Every video URL was released with its clip.
    const urls = await page.evaluate(() => window.__urls);
    assert.deepEqual(urls.revoked.sort(), urls.made.sort());
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('drag to reorder: the clip takes the drop tile index and the selection follows', async () => {
  const s = await studio();
  const { page } = s;
  const names = async () => (await tiles(page)).map((t) => t.nm + (t.cur === 'true' ? '*' : ''));
  try {
    await importVia(page, [fx.webm, fx.mp4, fx.png]);
    await page.click('#clips .clip:nth-child(2)');
    await page.waitForFunction(() => document.querySelector('#clips .clip:nth-child(2)')?.getAttribute('aria-current') === 'true');
    await page.dragAndDrop('#clips .clip:nth-child(1)', '#clips .clip:nth-child(3)');
    assert.deepEqual(await names(), ['clip.mp4*', 'square.png', 'clip.webm']);
    assert.deepEqual((await tiles(page)).map((t) => t.no), ['01', '02', '03']);
    await page.dragAndDrop('#clips .clip:nth-child(3)', '#clips .clip:nth-child(1)');
    assert.deepEqual(await names(), ['clip.webm', 'clip.mp4*', 'square.png']);
    await page.dragAndDrop('#clips .clip:nth-child(2)', '#clips .clip:nth-child(2)');
    assert.deepEqual(await names(), ['clip.webm', 'clip.mp4*', 'square.png']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#clips .dragging, #clips .over').length), 0);
    // Keyboard: Enter on a focused tile selects it.
    await page.focus('#clips .clip:nth-child(3)');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#clips .clip:nth-child(3)')?.getAttribute('aria-current') === 'true');
    assert.deepEqual(await names(), ['clip.webm', 'clip.mp4', 'square.png*']);
    // The rebuilt strip keeps the keyboard on the tile of the same clip.
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.nm')?.textContent), 'square.png');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a hostile file name reaches tile and title as text', async () => {
  const s = await studio();
  const { page } = s;
  try {
    const name = '<img src=x onerror="window.__pwned=1"><b>x</b>.png';
    await importVia(page, [{ name, mimeType: 'image/png', buffer: readFileSync(fx.png) }]);
    const t = await tiles(page);
    assert.equal(t[0].nm, name);
    assert.equal(t[0].title, `${name} – ziehen zum Sortieren`);
    assert.equal(await page.$$eval('#clips img, #clips b, #status img', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    await s.close();
  }
});

test('a new clip starts with a copy of the selected clip\'s settings, its material its own', async () => {
  const s = await studio();
  const { page } = s;
  const setRange = (id, v) => page.evaluate(([id, v]) => { const r = document.getElementById(id); r.value = String(v); r.dispatchEvent(new Event('input')); }, [id, v]);
  try {
    // With nothing selected the first clip copies the draft.
    await setRange('lookAmt', 40);
    await importVia(page, [fx.mp4]);
    assert.equal(await page.evaluate(() => window.__qrn.clips()[0].s.lookAmt), 40);

    // The selected clip's own edits reach the next import.
    await page.locator('#looks .look', { hasText: 'Film' }).click();
    await setRange('xSharpAmt', 77);
    await page.click('#xCon');
    await page.click('#aMode button[data-v="speech"]');
    await page.click('#material button[data-v="slog3"]');
    await importVia(page, [fx.png]);
    const [a, b] = await page.evaluate(() => window.__qrn.clips().map((c) => ({ ...c.s })));
    assert.equal(a.look, 'film');
    assert.deepEqual(b, { ...a, material: 'rec709' }, 'a copy, with the material found for the photo');

    // A copy, not the same record: the first clip's later edits stay with it.
    await setRange('xSharpAmt', 5);
    assert.deepEqual(await page.evaluate(() => window.__qrn.clips().map((c) => c.s.xSharpAmt)), [5, 77]);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

describe('files dropped on the page', () => {
  let s, page;
  before(async () => {
    s = await studio();
    page = s.page;
    await page.waitForFunction(() => document.querySelector('#samples [aria-pressed="true"]'), null, { timeout: 30000 });
  });
  after(async () => { await s?.close(); });

  /** Drops files (paths) on the element of selector; returns whether the page took the drop from the web view. */
  const drop = (selector, paths) => page.evaluate(([selector, files]) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const target = document.querySelector(selector);
    target.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
    const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(ev);
    return { taken: ev.defaultPrevented, overlay: document.getElementById('stage').classList.contains('drag') };
  }, [selector, paths.map((p) => ({ name: basename(p), type: TYPES[extname(p)], data: readFileSync(p).toString('base64') }))]);
  const summary = () => page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent)
    && !document.getElementById('status').classList.contains('work'), null, { timeout: 60000 });
  const names = () => page.evaluate(() => window.__qrn.clips().map((c) => c.name));

  test('a drop on the stage imports the files', async () => {
    assert.deepEqual(await drop('#stage', [fx.mp4, fx.png]), { taken: true, overlay: false });
    await summary();
    assert.deepEqual(await names(), ['clip.mp4', 'square.png']);
    assert.equal(await page.$eval('#status', (e) => e.textContent), '1 Video und 1 Foto bereit.');
    assert.equal(await page.$$eval('#clips .clip', (t) => t.length), 2);
  });

  test('a drop on a clip tile imports like one anywhere else', async () => {
    await drop('#clips .clip:nth-child(1)', [fx.jpeg]);
    await summary();
    assert.deepEqual(await names(), ['clip.mp4', 'square.png', 'photo.jpg']);
  });

  test('a drop while an import runs is taken from the web view and imports nothing', async () => {
    await page.evaluate(() => { window.__statusLog.length = 0; });
    await drop('#stage', [fx.webm]);
    assert.equal(await page.evaluate(() => document.getElementById('status').classList.contains('work')), true);
    assert.deepEqual(await drop('#stage', [fx.mov]), { taken: true, overlay: false });
    // The running import's summary comes after the second drop was handled.
    await summary();
    assert.deepEqual(await names(), ['clip.mp4', 'square.png', 'photo.jpg', 'clip.webm']);
    const working = await page.evaluate(() => window.__statusLog.filter((e) => e.cls === 'st work').map((e) => e.html));
    assert.ok(working.every((h) => h.includes('von 1 ')), working.join());
    assert.deepEqual(s.errors, []);
  });
});
