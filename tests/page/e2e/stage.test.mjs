// The studio page's picture side: start state, compare view, samples, looks, custom LUTs, drops.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openStudio } from './harness.mjs';

const ready = (page) => page.waitForFunction(() => document.querySelector('#samples [aria-pressed="true"]'), null, { timeout: 20000 });

/** Mean colour of a small square of the preview canvas around (fx, fy) as shares of its size. */
const probe = (page, fx, fy) => page.evaluate(([fx, fy]) => {
  const cv = document.getElementById('gl');
  const c = document.createElement('canvas');
  c.width = cv.width;
  c.height = cv.height;
  const x = c.getContext('2d');
  x.drawImage(cv, 0, 0);
  const n = 16;
  const d = x.getImageData(Math.floor(fx * cv.width) - n / 2, Math.floor(fy * cv.height) - n / 2, n, n).data;
  const m = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) m[k] += d[i + k] / (n * n);
  return m;
}, [fx, fy]);
const diff = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));

/** Sum of a look card's pixels; 0 while it is empty. */
const cardSum = (page, i) => page.evaluate((i) => {
  const c = document.querySelectorAll('#looks .look canvas')[i];
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = 0;
  for (let k = 0; k < d.length; k += 4) s += d[k] + d[k + 1] + d[k + 2];
  return s;
}, i);

const cardIndex = (page, name) => page.evaluate((name) =>
  [...document.querySelectorAll('#looks .look span')].findIndex((s) => s.textContent === name), name);
const clickCard = async (page, name) => page.locator('#looks .look').nth(await cardIndex(page, name)).click();
const status = (page) => page.evaluate(() => ({ text: document.getElementById('status').textContent, cls: document.getElementById('status').className, marks: document.querySelectorAll('#status *:not(.spin)').length }));

// A 2-point LUT that inverts every colour.
const INVERT = `TITLE "invert"\nLUT_3D_SIZE 2\n${Array.from({ length: 8 }, (_, e) => `${1 - (e & 1)} ${1 - ((e >> 1) & 1)} ${1 - ((e >> 2) & 1)}`).join('\n')}\n`;
const cubeFile = (name, text) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });

// Most cases share one page: loading the studio on software GL is the slow part.
describe('one studio page', () => {
  let s;
  before(async () => {
    s = await openStudio();
    await ready(s.page);
  });
  after(async () => { if (s) await s.close(); });

  /** Back to the start look, full intensity, divider in the middle, sample 1. */
  async function reset(page) {
    if ((await page.getAttribute('#compare', 'aria-pressed')) !== 'true') await page.click('#compare');
    const box = await page.locator('#stage').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await clickCard(page, 'Clean');
    await page.evaluate(() => { const r = document.getElementById('lookAmt'); r.value = '100'; r.dispatchEvent(new Event('input')); });
    await page.click('#samples button:nth-child(1)');
    await page.waitForFunction(() => document.querySelector('#samples button:nth-child(1)').getAttribute('aria-pressed') === 'true' && document.getElementById('gl').width === 720);
  }

  test('start state: first sample shown and analysed, cards, divider, decoration, hooks', async () => {
    {
      const { page } = s;
      const st = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          samples: [...$('samples').children].map((b) => [b.type, b.textContent, b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]),
          canvas: [$('gl').width, $('gl').height],
          handle: [$('handle').hidden, $('handle').style.left, $('tagL').hidden],
          cards: [...document.querySelectorAll('#looks .look')].map((b) => [b.querySelector('span').textContent, b.getAttribute('aria-pressed'), b.querySelector('canvas').width, b.querySelector('canvas').height]),
          dots: [...$('export').querySelectorAll('.dot')].map((d) => [d.className, d.getAttribute('aria-hidden'), d.style.width, d.style.left]),
          hooks: Object.keys(window.__qrn).sort(),
          cvIsCanvas: window.__qrn.cv === $('gl'),
          clips: Array.isArray(window.__qrn.clips()),
          look: window.__qrn.S().look,
          spin: typeof window.QRN_spin,
          rect: window.QRN_logoRect(),
        };
      });
      assert.deepEqual(st.samples, [
        ['button', '1', 'Musterbild 1', 'true'], ['button', '2', 'Musterbild 2', 'false'], ['button', '3', 'Musterbild 3', 'false'],
      ]);
      assert.deepEqual(st.canvas, [720, 1280]);
      assert.deepEqual(st.handle, [false, '50%', false]);
      assert.equal(st.cards.length, 11);
      assert.deepEqual(st.cards[0], ['Original', 'false', 192, 120]);
      assert.deepEqual(st.cards[1], ['Clean', 'true', 192, 120]);
      assert.equal(st.cards[10][0], 'Schwarz-Weiß');
      assert.equal(st.dots.length, 11);
      assert.deepEqual(st.dots[0], ['dot', 'true', '3.2px', 'calc(-2% - 1.6px)']);
      assert.equal(st.dots.filter((d) => d[0] === 'dot l').length, 4);
      assert.deepEqual(st.hooks, ['S', 'clips', 'cv', 'decodeVideo', 'draw', 'importFiles', 'probe', 'selectClip']);
      assert.equal(st.cvIsCanvas, true);
      assert.equal(st.clips, true);
      assert.equal(st.look, 'clean');
      assert.equal(st.spin, 'function');
      assert.equal(st.rect.length, 4);
      assert.deepEqual(await status(page), { text: 'Erst Clips hinzufügen.', cls: 'st', marks: 0 });
      for (let i = 0; i < 11; i++) assert.ok((await cardSum(page, i)) > 0, `card ${i} drawn`);

      // Logo turn through the hook, and the turn back only after a turn.
      const cls = () => page.evaluate(() => document.getElementById('logo').className);
      await page.evaluate(() => window.QRN_spin(false));
      assert.equal(await cls(), 'zv-logo');
      await page.evaluate(() => window.QRN_spin(true));
      assert.equal(await cls(), 'zv-logo zv-spin');
      await page.evaluate(() => window.QRN_spin(false));
      assert.equal(await cls(), 'zv-logo zv-unspin');
      await page.evaluate(() => window.QRN_spin(true));
      assert.equal(await cls(), 'zv-logo zv-spin');
      assert.deepEqual(s.errors, []);
    }
  });



  test('compare toggle and divider', async () => {
    {
      const { page } = s;
      await reset(page);
      const left = await probe(page, 0.3, 0.5);
      const right = await probe(page, 0.7, 0.5);
      await page.click('#compare');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('compare').getAttribute('aria-pressed'),
        document.getElementById('handle').hidden, document.getElementById('tagL').hidden]), ['false', true, true]);
      const leftTreated = await probe(page, 0.3, 0.5);
      assert.ok(diff(leftTreated, left) > 2, `left side now treated: ${leftTreated} vs ${left}`);
      assert.ok(diff(await probe(page, 0.7, 0.5), right) <= 1, 'right side unchanged');
      // With the compare view off, a press on the stage moves nothing.
      const box = await page.locator('#stage').boundingBox();
      await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.click('#compare');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('handle').hidden, document.getElementById('handle').style.left]), [false, '50%']);
      assert.ok(diff(await probe(page, 0.3, 0.5), left) <= 1, 'left side untreated again');

      // Drag the divider to the right: 0.6 of the width is now left of it.
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.85, box.y + box.height / 2);
      // Released outside the stage: the capture still ends the drag.
      await page.mouse.move(box.x + box.width + 300, box.y + box.height / 2);
      await page.mouse.up();
      await page.mouse.move(box.x + box.width * 0.1, box.y + box.height / 2);
      const split = await page.evaluate(() => parseFloat(document.getElementById('handle').style.left) / 100);
      assert.equal(split, 1, 'pointer beyond the picture clamps to 1');
      assert.ok(diff(await probe(page, 0.7, 0.5), right) > 2, 'right side now untreated');
      assert.deepEqual(s.errors, []);
    }
  });

  test('sample pictures switch the stage, its analysis and the cards', async () => {
    {
      const { page } = s;
      await reset(page);
      const card = await cardSum(page, 3);
      await page.click('#samples button:nth-child(2)');
      await page.waitForFunction(() => document.querySelector('#samples button:nth-child(2)').getAttribute('aria-pressed') === 'true');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('gl').width, document.getElementById('gl').height,
        [...document.querySelectorAll('#samples button')].map((b) => b.getAttribute('aria-pressed'))]), [1280, 720, ['false', 'true', 'false']]);
      assert.notEqual(await cardSum(page, 3), card);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('fmtTag').textContent, document.getElementById('stage').style.maxWidth]),
        ['Querformat16:9 · 1280×720', '100%']);
      await page.click('#samples button:nth-child(3)');
      await page.waitForFunction(() => document.querySelector('#samples button:nth-child(3)').getAttribute('aria-pressed') === 'true');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('gl').width, document.getElementById('gl').height,
        document.getElementById('fmtTag').textContent]), [720, 1280, 'Story / Reel9:16 · 720×1280']);
    }
  });

  test('look cards set the look; the intensity row follows', async () => {
    {
      const { page } = s;
      await reset(page);
      const clean = await probe(page, 0.75, 0.3);
      await clickCard(page, 'Schwarz-Weiß');
      const bw = await probe(page, 0.75, 0.3);
      assert.equal(await page.evaluate(() => window.__qrn.S().look), 'bw');
      assert.ok(diff(bw, clean) > 2 && Math.abs(bw[0] - bw[2]) < 2, `grey picture: ${bw}`);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#looks .look')].map((b) => b.getAttribute('aria-pressed')).indexOf('true')), 10);
      // Intensity 0: the corrected picture without the look.
      await page.evaluate(() => { const r = document.getElementById('lookAmt'); r.value = '0'; r.dispatchEvent(new Event('input')); });
      const zero = await probe(page, 0.75, 0.3);
      assert.ok(Math.abs(zero[0] - zero[2]) > 2, `colour back at intensity 0: ${zero}`);
      await clickCard(page, 'Original');
      assert.equal(await page.evaluate(() => document.getElementById('lookAmtRow').style.visibility), 'hidden');
      assert.ok(diff(await probe(page, 0.75, 0.3), zero) <= 1, 'no look equals intensity 0');
    }
  });


  test('custom LUT: taken on the current look, named as text; invalid files change nothing', async () => {
    {
      const { page } = s;
      await reset(page);
      await clickCard(page, 'Film');
      const film = await probe(page, 0.75, 0.3);
      const filmCard = await cardSum(page, 3);
      const name = '<img src=x onerror="window.hit=1">inv.cube';
      await page.setInputFiles('#lutFile', cubeFile(name, INVERT));
      await page.waitForFunction(() => document.getElementById('status').classList.contains('done'));
      assert.deepEqual(await status(page), { text: `LUT „${name}“ liegt jetzt auf Film.`, cls: 'st done', marks: 0 });
      assert.equal(await page.evaluate(() => window.hit), undefined);
      const inv = await probe(page, 0.75, 0.3);
      assert.ok(inv[0] > 150 && inv[1] > 150 && inv[2] > 150, `dark picture inverted: ${inv} (was ${film})`);
      assert.notEqual(await cardSum(page, 3), filmCard);
      assert.equal(await page.evaluate(() => document.getElementById('lutFile').value), '');

      // An invalid file: message, and the LUT on Film stays.
      await page.setInputFiles('#lutFile', cubeFile('bad.cube', 'LUT_3D_SIZE 100000\n0 0 0\n1 1 1\n0.5 0.5 0.5\n'));
      await page.waitForFunction(() => document.getElementById('status').classList.contains('err'));
      assert.deepEqual(await status(page), { text: 'Das ist keine gültige 3D-LUT (.cube).', cls: 'st err', marks: 0 });
      assert.ok(diff(await probe(page, 0.75, 0.3), inv) <= 1);

      // The look "none" takes no LUT: refused before any chooser opens. The chooser that
      // the next press opens is the first one to arrive.
      await clickCard(page, 'Original');
      let opened = 0;
      const count = () => { opened++; };
      page.on('filechooser', count);
      await page.click('#lutBtn');
      assert.deepEqual(await status(page), { text: 'Erst einen Look wählen, dann die LUT darauf legen.', cls: 'st err', marks: 0 });

      // The look is checked again when the file arrives: switched to none meanwhile, nothing is taken.
      await clickCard(page, 'Neon');
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#lutBtn')]);
      page.off('filechooser', count);
      assert.equal(opened, 1);
      await clickCard(page, 'Original');
      await page.evaluate(() => { document.getElementById('status').className = 'st'; });
      await chooser.setFiles(cubeFile('late.cube', INVERT));
      await page.waitForFunction(() => document.getElementById('status').classList.contains('err'));
      assert.equal((await status(page)).text, 'Erst einen Look wählen, dann die LUT darauf legen.');
      await clickCard(page, 'Neon');
      const neon = await probe(page, 0.75, 0.3);
      assert.ok(neon[0] < 150, `Neon keeps its own LUT: ${neon}`);
      assert.deepEqual(s.errors, []);
    }
  });


  test('file drags show the drop overlay; other drags leave it off', async () => {
    {
      const { page } = s;
      await reset(page);
      const fire = (type, withFile, related) => page.evaluate(([type, withFile, related]) => {
        const dt = new DataTransfer();
        if (withFile) dt.items.add(new File(['x'], 'a.txt', { type: 'text/plain' }));
        else dt.setData('text/plain', 'hello');
        const ev = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, relatedTarget: related ? document.body : null });
        document.getElementById('stage').dispatchEvent(ev);
        return [ev.defaultPrevented, document.getElementById('stage').classList.contains('drag')];
      }, [type, withFile, related]);
      assert.deepEqual(await fire('dragenter', false), [false, false]);
      assert.deepEqual(await fire('dragover', true), [true, true]);
      assert.deepEqual(await fire('dragleave', true, true), [false, true]); // moved within the page
      assert.deepEqual(await fire('dragleave', true, false), [false, false]);
      assert.deepEqual(await fire('dragenter', true), [true, true]);
      assert.deepEqual(await fire('drop', false), [false, false]);
    }
  });
});

test('reduced motion: no logo turn and no logo hooks, the hook object all the same', async () => {
  const s = await openStudio({ reducedMotion: 'reduce' });
  try {
    await ready(s.page);
    assert.deepEqual(await s.page.evaluate(() => [typeof window.QRN_spin, typeof window.QRN_logoRect, typeof window.__qrn]), ['undefined', 'undefined', 'object']);
    await s.page.hover('#logo');
    assert.equal(await s.page.evaluate(() => document.getElementById('logo').className), 'zv-logo');
  } finally {
    await s.close();
  }
});

test('without WebGL2 the page starts and says why the preview is missing', async () => {
  const s = await openStudio({
    initScript: () => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : get.call(this, kind, ...rest);
      };
    },
  });
  try {
    await ready(s.page);
    assert.deepEqual(await status(s.page), {
      text: 'Dieser Browser kann die Vorschau nicht darstellen (WebGL2 fehlt). Bitte Chrome nehmen.', cls: 'st err', marks: 0,
    });
    assert.equal(await s.page.locator('#looks .look').count(), 11);
    assert.equal(await s.page.evaluate(() => typeof window.__qrn.draw), 'function');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a LUT beyond the 3D texture limit is refused as invalid', async () => {
  const s = await openStudio({
    initScript: () => {
      const get = WebGL2RenderingContext.prototype.getParameter;
      WebGL2RenderingContext.prototype.getParameter = function (p) {
        return p === this.MAX_3D_TEXTURE_SIZE ? 2 : get.call(this, p);
      };
    },
  });
  try {
    const { page } = s;
    await ready(page);
    const before = await probe(page, 0.75, 0.3);
    const three = `LUT_3D_SIZE 3\n${Array.from({ length: 27 }, () => '1 1 1').join('\n')}\n`;
    await page.setInputFiles('#lutFile', cubeFile('big.cube', three));
    await page.waitForFunction(() => document.getElementById('status').classList.contains('err'));
    assert.equal((await status(page)).text, 'Das ist keine gültige 3D-LUT (.cube).');
    assert.ok(diff(await probe(page, 0.75, 0.3), before) <= 1);
    // A grid within the limit is taken.
    await page.setInputFiles('#lutFile', cubeFile('small.cube', INVERT));
    await page.waitForFunction(() => document.getElementById('status').classList.contains('done'));
  } finally {
    await s.close();
  }
});
