// Offline sound render and levelling in the real host: seconds of work per minute of
// stereo sound, and the peak memory of the host's processes. Each run gets a fresh
// host. Cases per length: the sound file read whole with the improvement on and off,
// and a movie file too large to read whole (its sound track is read piece by piece).
// Run by hand after a build, under a display: xvfb-run -a node bench/sound.mjs [minutes …]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { genFiles } from '../page/build.mjs';
import { startHost } from '../tests/app/harness.mjs';
import { ff, growSparse } from '../tests/page/e2e/media.mjs';

const minutes = process.argv.slice(2).map(Number).filter((m) => m > 0);
if (!minutes.length) minutes.push(1, 10, 60);
const dir = mkdtempSync(join(tmpdir(), 'qrn-soundbench-'));
const BIG = 1.5 * 2 ** 30;

/** N minutes of stereo AAC (a tone on the left, pink noise on the right). */
function soundFile(min) {
  const f = join(dir, `sound-${min}min.m4a`);
  const secs = min * 60;
  ff('-f', 'lavfi', '-i', `sine=frequency=220:sample_rate=48000:duration=${secs}`,
    '-f', 'lavfi', '-i', `anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=${secs}`,
    '-filter_complex', '[0][1]amerge=inputs=2', '-c:a', 'aac', '-b:a', '160k', f);
  return f;
}

/**
 * The same sound in a movie with a small picture track (interleaved as a camera
 * writes it), grown to 1.5 GiB by a trailing sparse box so that it cannot be read whole.
 */
function bigMovie(sound, min) {
  const f = join(dir, `movie-${min}min.mp4`);
  ff('-f', 'lavfi', '-i', `testsrc2=size=64x36:rate=1:duration=${min * 60}`, '-i', sound,
    '-map', '0:v', '-map', '1:a', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'copy', f);
  growSparse(f, BIG);
  return f;
}

/** Total resident memory (MiB) of a process group: the host and its engine processes. */
function groupRss(pgid) {
  const out = execFileSync('ps', ['-o', 'rss=', '-g', String(pgid)], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean).reduce((a, b) => a + Number(b), 0) / 1024;
}

const bundle = (await build({
  plugins: [genFiles],
  entryPoints: [fileURLToPath(new URL('./sound-entry.js', import.meta.url))],
  bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
})).outputFiles[0].text;

/** One run in a fresh host: the file through renderAudio, with the peak memory meanwhile. */
async function measure(file, on) {
  const host = await startHost({ env: { QTWEBENGINE_CHROMIUM_FLAGS: process.env.QTWEBENGINE_CHROMIUM_FLAGS || '--ignore-gpu-blocklist' } });
  try {
    await host.waitForStudio();
    await host.evaluate(bundle);
    await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'benchFile'; i.hidden = true; document.body.append(i); })()`);
    const { root } = await host.client.DOM.getDocument();
    const { nodeId } = await host.client.DOM.querySelector({ nodeId: root.nodeId, selector: '#benchFile' });
    await host.client.DOM.setFileInputFiles({ nodeId, files: [file] });
    await host.client.HeapProfiler.collectGarbage();
    const base = groupRss(host.proc.pid);
    let peak = base;
    const timer = setInterval(() => { try { peak = Math.max(peak, groupRss(host.proc.pid)); } catch { /* ended */ } }, 100);
    let r;
    try {
      r = await host.evaluate(`window.__soundBench.run(${on})`);
    } catch (e) {
      r = { error: host.exited ? `host ended: ${JSON.stringify(host.exited)}` : e.message };
    }
    clearInterval(timer);
    return { base, peak, ...r };
  } finally {
    await host.close();
  }
}

const rows = [];
try {
  for (const min of minutes) {
    console.log(`making ${min} min of sound …`);
    const sound = soundFile(min);
    const movie = bigMovie(sound, min);
    for (const [kind, file, on] of [['sound file', sound, true], ['sound file', sound, false], ['1.5 GiB movie', movie, true]]) {
      const r = { min, kind, on, ...(await measure(file, on)) };
      rows.push(r);
      console.log(JSON.stringify(r));
    }
    rmSync(sound);
    rmSync(movie);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

console.log('\nstereo AAC 160 kbit/s at 48 kHz, one fresh host per run');
console.log('"on": chain and levelling, "off": decode and resample only; s/min = seconds of work per minute of sound');
console.log('min'.padStart(4), 'file'.padStart(14), 'mode'.padStart(5), 'read s/min'.padStart(11), 'total s/min'.padStart(12),
  'level s/min'.padStart(12), 'peak MiB'.padStart(9), 'over idle'.padStart(10), ' result');
for (const r of rows) {
  const per = (ms) => (ms === undefined ? '-' : (ms / 1000 / r.min).toFixed(3));
  console.log(String(r.min).padStart(4), r.kind.padStart(14), (r.on ? 'on' : 'off').padStart(5), per(r.readMs).padStart(11),
    per(r.ms).padStart(12), per(r.normalizeMs).padStart(12), r.peak.toFixed(0).padStart(9), (r.peak - r.base).toFixed(0).padStart(10),
    ' ', r.error || (r.frames ? `${r.frames} frames${r.loudness === undefined ? '' : `, ${r.loudness.toFixed(2)} dB`}` : 'no sound'));
}
