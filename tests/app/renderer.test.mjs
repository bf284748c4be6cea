// The renderer on the host's own GL: every variant draws the pixels of the single
// program it replaced, and preview draws leave the host's error output clean.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, waitFor } from './harness.mjs';
import { bundleEntry } from '../page/e2e/glpage.mjs';
import { identityCases } from '../page/e2e/variant-cases.mjs';

test('on the host: every variant draws the single program\'s pixels, VideoFrames upload upright, draws warn nothing', async () => {
  const host = await startHost();
  try {
    await host.waitForStudio();
    await waitFor(() => host.evaluate("!!document.querySelector('#samples [aria-pressed=\"true\"]')"), { what: 'the first sample picture' });

    // Preview draws of several variants: looks, the divider, the other samples.
    for (const look of ['Neon', 'Schwarz-Weiß', 'Original']) {
      await host.evaluate(`[...document.querySelectorAll('#looks .look')].find((b) => b.textContent === ${JSON.stringify(look)}).click()`);
      await host.evaluate("document.getElementById('compare').click()");
    }
    await host.evaluate("document.querySelector('#samples button:nth-child(2)').click()");
    await waitFor(() => host.evaluate("document.querySelector('#samples button:nth-child(2)').getAttribute('aria-pressed') === 'true'"), { what: 'sample 2' });
    // A read of the canvas makes the draws finish; the console line after it marks the end.
    await host.evaluate(`(() => { const c = document.createElement('canvas'); c.getContext('2d').drawImage(document.getElementById('gl'), 0, 0); })()`);
    await host.evaluate("console.warn('draws done')");
    await waitFor(() => /js: draws done/.test(host.stderr), { what: 'the end mark on the error output' });
    assert.doesNotMatch(host.stderr, /Attribute 0 is disabled/);

    // The identity table, on a canvas of its own beside the studio's.
    await host.evaluate(`(() => { const c = document.createElement('canvas'); c.id = 'glTest'; c.hidden = true; document.body.append(c); })()`);
    await host.evaluate(await bundleEntry('gl-entry.js'));
    const [pic, cases] = identityCases();
    const out = await host.evaluate(`window.T.identity(${JSON.stringify(pic)}, ${JSON.stringify(cases)})`);
    const bad = out.map((r, i) => ({ ...r, i, s: cases[i][0], o: cases[i][2] })).filter((r) => r.n);
    assert.deepEqual(bad, []);
    assert.equal(new Set(out.map((r) => r.variant)).size, 16, 'every variant was drawn');
    // The export's routes for decoded frames: a VideoFrame lands upright like its
    // picture, put in directly and drawn by the 2D canvas route.
    const small = pic.slice(0, 4).map((row) => row.slice(0, 6));
    assert.deepEqual(await host.evaluate(`window.T.runFrame(${JSON.stringify(small)})`), small);
    assert.deepEqual(await host.evaluate(`window.T.runFrame(${JSON.stringify(small)}, {}, {}, {}, 'canvas')`), small);
  } finally {
    await host.close();
  }
});
