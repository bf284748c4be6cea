// The export engine in the real host: a clip is probed and decoded through the
// page's hook object, then exported into memory and read back; a stop ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startHost } from './harness.mjs';
import { ff, pattern, tone, H264 } from '../page/e2e/media.mjs';

test('the real host exports a clip through the engine', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-hostexport-'));
  const clip = join(dir, 'clip.mp4');
  ff(...pattern(320, 180, 2), ...tone(2), ...H264, clip);
  const js = (await build({
    entryPoints: [fileURLToPath(new URL('./export-entry.js', import.meta.url))],
    bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
  })).outputFiles[0].text;
  const host = await startHost();
  try {
    await host.waitForStudio();
    await host.evaluate(js);
    await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'exportFile'; i.hidden = true; document.body.append(i); })()`);
    const { DOM } = host.client;
    const { root } = await DOM.getDocument();
    const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#exportFile' });
    await DOM.setFileInputFiles({ nodeId, files: [clip] });

    const hooks = await host.evaluate(`(async () => {
      const f = document.getElementById('exportFile').files[0];
      const p = await window.__qrn.probe(f);
      const n = await window.__qrn.decodeVideo(f, p.cfg, async (fr) => fr.close());
      return { ok: p.ok, fps: p.fps, rot: p.rot, n };
    })()`);
    assert.deepEqual(hooks, { ok: true, fps: 25, rot: 0, n: 50 });

    const r = await host.evaluate('window.__exportTest.run()');
    assert.equal(r.error, undefined, r.error);
    // This engine encodes VP9 or Constrained Baseline H.264, and Opus sound.
    assert.ok(['vp9', 'avc'].includes(r.vcodec), r.vcodec);
    assert.equal(r.acodec, 'opus');
    const [v, a] = r.tracks;
    assert.deepEqual([v.type, v.w, v.h, v.n, v.sync], ['video', 320, 180, 50, [0]]);
    assert.ok(Math.abs(v.dur - 2) < 0.001, `video ${v.dur} s`);
    assert.deepEqual([a.type, a.codec], ['audio', 'Opus']);
    // Opus frames are 20 ms; this engine's encoder adds up to two at the end.
    assert.ok(a.dur >= 1.98 && a.dur <= 2.05, `sound ${a.dur} s`);

    const stopped = await host.evaluate('window.__exportTest.run(10)');
    assert.deepEqual(stopped, { error: 'gestoppt', cancelled: true, active: null });
  } finally {
    await host.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
