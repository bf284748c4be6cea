// Offline sound render and levelling in the real host: seconds of work per minute of
// stereo sound, and the peak memory of the host's processes. Each run gets a fresh
// host. Cases per length: the sound file read whole with the improvement on and off,
// and a movie file too large to read whole (its sound track is read piece by piece).
// Run by hand after a build, under a display: xvfb-run -a node bench/sound.mjs [minutes …]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { genFiles } from '../page/build.mjs';
import { benchBundle, inFreshHost } from './host-kit.mjs';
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

const bundle = await benchBundle(new URL('./sound-entry.js', import.meta.url), [genFiles]);
/** One run in a fresh host: the file through renderAudio, with the peak memory meanwhile. */
const measure = (file, on) => inFreshHost(bundle, file, `window.__soundBench.run(${on})`);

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
