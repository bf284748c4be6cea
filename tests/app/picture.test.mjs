// The real host under Xvfb: the studio starts into a sample picture graded live on
// the engine's WebGL2, looks switch, the divider compares.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, waitFor } from './harness.mjs';

// Mean colour of a square of the preview canvas around (fx, fy), as shares of its size.
const probe = (fx, fy) => `(() => {
  const cv = document.getElementById('gl');
  const c = document.createElement('canvas');
  c.width = cv.width; c.height = cv.height;
  const x = c.getContext('2d');
  x.drawImage(cv, 0, 0);
  const n = 16, d = x.getImageData(Math.floor(${fx} * cv.width) - 8, Math.floor(${fy} * cv.height) - 8, n, n).data;
  const m = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) m[k] += d[i + k] / (n * n);
  return m;
})()`;
const diff = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));
// The preview canvas's drawing size and the size it takes on screen in device pixels.
const SIZES = `(() => { const cv = document.getElementById('gl'); const r = cv.getBoundingClientRect();
  return { size: [cv.width, cv.height], box: [r.width * devicePixelRatio, r.height * devicePixelRatio] }; })()`;
/** Drawn at the size a w × h picture takes in its box, never above w × h. */
function assertShown({ size, box }, [w, h]) {
  const k = Math.min(1, box[0] / w, box[1] / h);
  assert.ok(Math.abs(size[0] - w * k) <= 0.5 && Math.abs(size[1] - h * k) <= 0.5, `canvas ${size} in a ${box} box`);
}
const clickCard = (name) => `[...document.querySelectorAll('#looks .look')].find((b) => b.textContent === ${JSON.stringify(name)}).click()`;

test('starts into a sample picture graded live; looks and the divider work', async () => {
  const host = await startHost();
  // QRN_SHOTS=<folder> keeps screenshots of each sample picture and a few looks for a look by eye.
  const shots = process.env.QRN_SHOTS;
  const shot = async (name) => { if (shots) writeFileSync(join(shots, `${name}.png`), await host.screenshot()); };
  try {
    await host.waitForStudio();
    await waitFor(() => host.evaluate("!!document.querySelector('#samples [aria-pressed=\"true\"]')"), { what: 'the first sample picture' });
    const st = await host.evaluate(`({
      status: document.getElementById('status').textContent,
      fmt: document.getElementById('fmtTag').textContent,
    })`);
    assert.deepEqual(st, { status: 'Erst Clips hinzufügen.', fmt: 'Story / Reel9:16 · 720×1280' });
    assertShown(await host.evaluate(SIZES), [720, 1280]);
    const left = await host.evaluate(probe(0.3, 0.35));
    const right = await host.evaluate(probe(0.7, 0.35));
    await shot('sample-1-clean');
    // Compare view off: the left half gets the treatment too.
    await host.evaluate("document.getElementById('compare').click()");
    const treated = await host.evaluate(probe(0.3, 0.35));
    assert.ok(diff(treated, left) > 2, `graded: ${treated} vs ${left}`);
    assert.ok(diff(await host.evaluate(probe(0.7, 0.35)), right) <= 1);
    await host.evaluate("document.getElementById('compare').click()");

    await host.evaluate(clickCard('Schwarz-Weiß'));
    const bw = await host.evaluate(probe(0.7, 0.35));
    assert.ok(Math.abs(bw[0] - bw[2]) < 2 && diff(bw, right) > 2, `black and white: ${bw}`);
    await shot('sample-1-bw');
    for (const [i, look] of [[2, 'Neon'], [3, 'Golden Hour']]) {
      await host.evaluate(`document.querySelector('#samples button:nth-child(${i})').click()`);
      await waitFor(() => host.evaluate(`document.querySelector('#samples button:nth-child(${i})').getAttribute('aria-pressed') === 'true'`), { what: `sample ${i}` });
      await host.evaluate(clickCard(look));
      await shot(`sample-${i}-${look.replace(/\W+/g, '').toLowerCase()}`);
    }
    assertShown(await host.evaluate(SIZES), [720, 1280]);
  } finally {
    await host.close();
  }
});
