import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openHooked } from './hooks.mjs';

// Computed style properties of the elements named by selector.
const styles = (page, sel, props) => page.evaluate(([q, ps]) => [...document.querySelectorAll(q)].map((el) => {
  const cs = getComputedStyle(el);
  return Object.fromEntries(ps.map((p) => [p, cs.getPropertyValue(p)]));
}), [sel, props]);
const style1 = async (page, sel, props) => (await styles(page, sel, props))[0];

test('states look as the styles say', async () => {
  const s = await openHooked();
  const { page } = s;
  page.setDefaultTimeout(15000);
  try {
    // Hidden wins over every display rule.
    assert.equal((await style1(page, '#stopBtn', ['display'])).display, 'none');
    await page.evaluate(() => { document.getElementById('stopBtn').hidden = false; document.getElementById('export').hidden = true; });
    assert.equal((await style1(page, '#stopBtn', ['display'])).display, 'flex');
    assert.equal((await style1(page, '#export', ['display'])).display, 'none');
    await page.click('#aMore summary');
    assert.deepEqual((await styles(page, '#aMore .line', ['display'])).map((x) => x.display),
      ['none', 'none', 'none', 'none', 'flex', 'flex', 'flex', 'flex', 'flex']);
    assert.equal((await style1(page, '#clipSec', ['display'])).display, 'none');

    // A dimmed row (Kontrast is off at start) against a lit one.
    const offRow = await page.evaluate(() => {
      const row = document.getElementById('xCon').closest('.line');
      const on = document.getElementById('xExp').closest('.line');
      const cs = (el) => getComputedStyle(el);
      return {
        slider: [cs(row.querySelector('input[type=range]')).opacity, cs(row.querySelector('input[type=range]')).pointerEvents],
        text: [cs(row.querySelector('.nm')).color, cs(row.querySelector('output')).color],
        lit: [cs(on.querySelector('input[type=range]')).opacity, cs(on.querySelector('input[type=range]')).pointerEvents, cs(on.querySelector('.nm')).color],
      };
    });
    assert.deepEqual(offRow, {
      slider: ['0.35', 'none'],
      text: ['rgb(142, 142, 147)', 'rgb(142, 142, 147)'],
      lit: ['1', 'auto', 'rgb(199, 199, 204)'],
    });
    // The pointer cannot move a dimmed slider.
    const v0 = await page.locator('#xConAmt').inputValue();
    await page.locator('#xConAmt').click({ position: { x: 5, y: 9 }, force: true });
    assert.equal(await page.locator('#xConAmt').inputValue(), v0);

    // Sound off: segment buttons .35, detail sliders .4, main row dimmed, no row of the disclosure dimmed.
    await page.click('#aOn');
    assert.deepEqual((await styles(page, '#aMode button', ['opacity', 'cursor'])),
      [{ opacity: '0.35', cursor: 'default' }, { opacity: '0.35', cursor: 'default' }]);
    assert.equal((await style1(page, '#aLoud', ['opacity'])).opacity, '0.4');
    assert.equal((await style1(page, '#aStrength', ['opacity'])).opacity, '0.35');
    assert.equal((await style1(page, '#aComp', ['opacity'])).opacity, '1');
    assert.equal(await page.locator('#aMore .line.off').count(), 0);

    // Disabled buttons and the pressed states.
    assert.deepEqual(await style1(page, '#export', ['opacity', 'box-shadow', 'cursor']), { opacity: '0.45', 'box-shadow': 'none', cursor: 'default' });
    assert.equal((await style1(page, '#addQueue', ['opacity'])).opacity, '0.45');
    assert.equal((await style1(page, '#play', ['opacity'])).opacity, '0.4');
    assert.equal((await style1(page, '#scrub', ['opacity'])).opacity, '0.4');
    assert.deepEqual(await style1(page, '#compare', ['color', 'border-top-color']), { color: 'rgb(212, 181, 254)', 'border-top-color': 'rgba(180, 138, 247, 0.45)' });
    assert.deepEqual(await style1(page, '#material [aria-pressed=true]', ['background-color', 'font-weight']), { 'background-color': 'rgb(58, 58, 62)', 'font-weight': '600' });

    // Switch knob moves when on; status classes colour the line.
    const knobs = await page.evaluate(() => ['xExp', 'xCon'].map((id) => getComputedStyle(document.getElementById(id), '::after').transform));
    assert.deepEqual(knobs, ['matrix(1, 0, 0, 1, 14, 0)', 'none']);
    const colours = await page.evaluate(() => ['', 'work', 'err', 'done'].map((c) => {
      __t.status.setStatus('x', c || undefined);
      return getComputedStyle(document.getElementById('status')).color;
    }));
    assert.deepEqual(colours, ['rgb(161, 161, 166)', 'rgb(180, 138, 247)', 'rgb(255, 159, 10)', 'rgb(212, 181, 254)']);

    // The stage's drop state.
    assert.equal((await style1(page, '#dropmsg', ['display'])).display, 'none');
    await page.evaluate(() => document.getElementById('stage').classList.add('drag'));
    assert.equal((await style1(page, '#dropmsg', ['display'])).display, 'grid');
    assert.deepEqual(await style1(page, '#stage', ['outline-style', 'outline-color', 'outline-offset']),
      { 'outline-style': 'solid', 'outline-color': 'rgb(180, 138, 247)', 'outline-offset': '-1px' });
  } finally {
    await s.close();
  }
});

test('narrow views stack the columns and shrink the look grid', async () => {
  const s = await openHooked({ viewport: { width: 1000, height: 800 } });
  const { page } = s;
  const layout = () => page.evaluate(() => {
    const cs = (q) => getComputedStyle(document.querySelector(q));
    return {
      cols: cs('.main').gridTemplateColumns.split(' ').length,
      right: cs('.main').gridTemplateColumns.split(' ').pop(),
      border: [cs('.left').borderRightWidth, cs('.left').borderBottomWidth],
      looks: cs('.looks').gridTemplateColumns.split(' ').length,
    };
  });
  try {
    const cases = [
      [1000, { cols: 2, right: '320px', border: ['1px', '0px'], looks: 6 }],
      [881, { cols: 2, right: '320px', border: ['1px', '0px'], looks: 6 }],
      [880, { cols: 1, border: ['0px', '1px'], looks: 6 }],
      [701, { cols: 1, border: ['0px', '1px'], looks: 6 }],
      [700, { cols: 1, border: ['0px', '1px'], looks: 3 }],
    ];
    for (const [w, want] of cases) {
      await page.setViewportSize({ width: w, height: 800 });
      const got = await layout();
      if (want.cols === 1) delete got.right;
      assert.deepEqual(got, want, `width ${w}`);
    }
  } finally {
    await s.close();
  }
});

test('reduced motion slows the spinner, stills the cards and keeps the logo from turning', async () => {
  const probe = (page) => page.evaluate(() => {
    __t.status.setStatus(`${__t.status.SPIN}Lade …`, 'work', true);
    const grid = document.getElementById('looks');
    if (!grid.querySelector('.look canvas')) {
      const b = Object.assign(document.createElement('button'), { className: 'look' });
      b.append(document.createElement('canvas'));
      grid.append(b);
    }
    const logo = document.getElementById('logo');
    logo.classList.add('zv-spin');
    const cs = (el) => getComputedStyle(el);
    const r = {
      spin: [cs(document.querySelector('#status .spin')).animationName, cs(document.querySelector('#status .spin')).animationDuration],
      card: cs(grid.querySelector('.look canvas')).transitionDuration,
      flip: cs(logo.querySelector('.flip')).animationName,
      faces: [cs(logo.querySelector('.word')).animationName, cs(logo.querySelector('.mark')).animationName],
    };
    logo.classList.replace('zv-spin', 'zv-unspin');
    r.back = [cs(logo.querySelector('.flip')).animationName, cs(logo.querySelector('.word')).animationName, cs(logo.querySelector('.mark')).animationName];
    return r;
  });
  for (const [reducedMotion, want] of [
    ['no-preference', { spin: ['sp', '0.8s'], card: '0.15s, 0.15s', flip: 'zvspin', faces: ['zvhideA', 'zvshowA'], back: ['zvspinBack', 'zvshowB', 'zvhideB'] }],
    ['reduce', { spin: ['sp', '3s'], card: '0s', flip: 'none', faces: ['zvhideA', 'zvshowA'], back: ['none', 'zvshowB', 'zvhideB'] }],
  ]) {
    const s = await openHooked({ reducedMotion });
    try {
      assert.deepEqual(await probe(s.page), want, reducedMotion);
    } finally {
      await s.close();
    }
  }
});
