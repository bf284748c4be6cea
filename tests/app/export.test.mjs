// The export engine in the real host: a clip is probed and decoded through the
// page's hook object, then exported into memory and read back; a stop ends it.
// This engine's decoder gives frames without durations, which the joined export
// must not mistake for frames of the first clip's rate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, truncateSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startHost } from './harness.mjs';
import { ff, pattern, tone, H264 } from '../page/e2e/media.mjs';

let dir;
let js;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-hostexport-'));
  js = (await build({
    entryPoints: [fileURLToPath(new URL('./export-entry.js', import.meta.url))],
    bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
  })).outputFiles[0].text;
});
after(() => { if (dir) rmSync(dir, { recursive: true, force: true }); });

/** A fresh host with the test build loaded and `files` in input #exportFile. */
async function hostWith(files) {
  const host = await startHost();
  try {
    await host.waitForStudio();
    await host.evaluate(js);
    await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'exportFile'; i.multiple = true; i.hidden = true; document.body.append(i); })()`);
    const { DOM } = host.client;
    const { root } = await DOM.getDocument();
    const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#exportFile' });
    await DOM.setFileInputFiles({ nodeId, files });
    return host;
  } catch (e) {
    await host.close();
    throw e;
  }
}

test('the real host exports a clip through the engine', async () => {
  const clip = join(dir, 'clip.mp4');
  ff(...pattern(320, 180, 2), ...tone(2), ...H264, clip);
  const host = await hostWith([clip]);
  try {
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
  }
});

/** Mean luma of every frame of a file, as ffmpeg decodes it. */
const lumas = (f) => [...execFileSync('ffmpeg', ['-v', 'error', '-i', f, '-fps_mode', 'passthrough', '-vf', 'scale=1:1:flags=area', '-pix_fmt', 'gray', '-f', 'rawvideo', '-'])];

test('joined clips of 25, 60, 23.976 and 30 fps and one with a pause put every picture at its own time on the first clip\'s grid', async () => {
  // Each frame's brightness tells its number in the clip; B-frames reorder the decode.
  // The last clip runs at 30 fps with a pause of 0.2 s after its sixth frame.
  const pause = (j) => j + 6 * (j >= 6);
  const kinds = [['25', 10], ['60', 24], ['24000/1001', 12], ['30', 12], ['30', 12, `,setpts='(N+6*gte(N\\,6))/30/TB'`, pause]];
  const clips = kinds.map(([rate, n, vf = ''], i) => {
    const f = join(dir, `rate${i}.mp4`);
    ff('-f', 'lavfi', '-i', `color=c=black:size=160x90:rate=${rate}`, '-vf', `geq=lum='30+8*N':cb=128:cr=128${vf}`,
      '-frames:v', String(n), '-fps_mode', 'passthrough', '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', f);
    return f;
  });
  // The grid of the first clip (25 fps): each clip starts on it, and each grid point
  // shows the clip's frame that covers it.
  const tick = 1e6 / 25;
  const want = [];
  for (const [k, [rate, n, , at = (j) => j]] of kinds.entries()) {
    const [num, den = 1] = rate.split('/').map(Number);
    const frameUs = (1e6 * den) / num;
    const end = (at(n - 1) + 1) * frameUs;
    for (let i = 0; i * tick < end - 1; i++) {
      let j = 0;
      while (j + 1 < n && at(j + 1) * frameUs <= i * tick + 1) j++;
      want.push([k, j]);
    }
  }
  assert.equal(want.length, 58);

  const host = await hostWith(clips);
  let r;
  try {
    r = await host.evaluate('window.__exportTest.joined()');
  } finally {
    await host.close();
  }
  assert.equal(r.error, undefined, r.error);
  const out = join(dir, 'joined.mp4');
  writeFileSync(out, Buffer.from(r.b64, 'base64'));
  // Which source frame each output frame shows: the one of its clip nearest in brightness.
  const src = clips.map(lumas);
  const got = lumas(out).map((y, i) => {
    const k = want[Math.min(i, want.length - 1)][0];
    let best = 0;
    src[k].forEach((s, j) => { if (Math.abs(s - y) < Math.abs(src[k][best] - y)) best = j; });
    return [k, best];
  });
  assert.deepEqual(got, want);
  const v = r.tracks[0];
  assert.equal(v.n, want.length, 'frames in the file');
  assert.ok(Math.abs(v.dur - want.length / 25) < 0.001, `video ${v.dur} s`);
  assert.ok(Math.abs(r.end - want.length * tick) < 1, `ends at ${r.end} µs`);
});

test('a clip whose track holds more frames than decode fails with a message, however few are missing', async () => {
  // 121 frames without sound; the file ends one byte short, inside the last frame's data.
  const whole = join(dir, 'whole.mp4');
  ff(...pattern(160, 90, 5), '-frames:v', '121', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', whole);
  const short = join(dir, 'short.mp4');
  writeFileSync(short, readFileSync(whole));
  truncateSync(short, statSync(short).size - 1);
  const host = await hostWith([whole, short]);
  try {
    assert.deepEqual(await host.evaluate('window.__exportTest.decode(0)'), { n: 121, got: 121 });
    const r = await host.evaluate('window.__exportTest.decode(1)');
    assert.deepEqual(r, { n: 120, error: 'Video nur teilweise lesbar: 120 von 121 Bildern.' });
  } finally {
    await host.close();
  }
});
