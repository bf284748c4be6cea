// Import and removal cycles in the real host keep its memory flat: whatever a removed
// clip held (players, textures, canvases, object URLs) is given back. The figures are
// printed; the bound is generous, since the engine's own caches grow and shrink.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, waitFor, treePss } from './harness.mjs';
import { ff, pattern, tone, H264 } from '../page/e2e/media.mjs';

const CLIPS = 8;
const CYCLES = 5;
const WARM_UP = 1;
// The engine's own caches move the figure by some tens of MiB from cycle to cycle. A
// removal that kept what its clips held (a loaded player each, their pictures) adds
// well over 200 MiB per cycle of these clips.
const BOUND_MB_PER_CYCLE = 120;

/** Least-squares slope of ys over 0, 1, 2, … */
function slope(ys) {
  const n = ys.length, mx = (n - 1) / 2, my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0, den = 0;
  ys.forEach((y, x) => { num += (x - mx) * (y - my); den += (x - mx) ** 2; });
  return num / den;
}

test('import and removal cycles keep the host memory flat', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-mem-'));
  const files = [];
  for (let k = 0; k < CLIPS; k++) {
    const f = join(dir, `clip${k}.mp4`);
    ff(...pattern(1280, 720, 3), ...tone(3), ...H264, f);
    files.push(f);
  }
  ff(...pattern(1920, 1080, 1), '-frames:v', '1', join(dir, 'photo.jpg'));
  files.push(join(dir, 'photo.jpg'));

  const host = await startHost();
  try {
    await host.waitForStudio();
    const { DOM, HeapProfiler } = host.client;
    const status = `(() => { const s = document.getElementById('status'); return [s.className, s.textContent]; })()`;
    // Unreferenced objects go at the next collection; only what is still referenced counts.
    const settled = async () => {
      await HeapProfiler.collectGarbage();
      return treePss(host.proc.pid);
    };
    const after = [];
    for (let cycle = 0; cycle < CYCLES; cycle++) {
      const { root } = await DOM.getDocument();
      const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#file' });
      await DOM.setFileInputFiles({ nodeId, files });
      const done = await waitFor(async () => {
        const [cls, text] = await host.evaluate(status);
        return /bereit/.test(text) && cls !== 'st work' && [cls, text];
      }, { timeout: 120000, what: 'the import summary' });
      assert.deepEqual(done, ['st done', `${CLIPS} Videos und 1 Foto bereit.`]);
      const loaded = await settled();
      // Removed as a person would: the first tile's ×, each time on the strip as it now is.
      for (let n = CLIPS + 1; n > 0; n--) {
        await host.evaluate(`document.querySelector('#clips .clip .x').click()`);
        await waitFor(() => host.evaluate(`window.__qrn.clips().length === ${n - 1}`), { what: 'the removal' });
      }
      await waitFor(async () => (await host.evaluate(status))[1] === 'Erst Clips hinzufügen.', { what: 'the empty list' });
      after.push(await settled());
      t.diagnostic(`cycle ${cycle + 1}: ${loaded.toFixed(0)} MiB with ${CLIPS + 1} clips, ${after[cycle].toFixed(0)} MiB after removing them`);
    }
    // The first cycle fills the engine's caches; from then on the figure keeps level.
    const perCycle = slope(after.slice(WARM_UP));
    t.diagnostic(`growth per cycle after the first: ${perCycle.toFixed(0)} MiB`);
    assert.ok(perCycle < BOUND_MB_PER_CYCLE, `memory grows by ${perCycle.toFixed(0)} MiB per cycle: ${after.map((m) => m.toFixed(0)).join(', ')}`);
  } finally {
    await host.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
