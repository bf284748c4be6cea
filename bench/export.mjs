// The fast export in the real host, for a 1080p30 H.264 clip: decoding alone, the
// renderer alone (a look and corrections on), VP9 encoding of canvas frames alone and
// the whole encodeClip into a folder, in frames/s; ffmpeg with a 3D LUT and
// libvpx-vp9 at the same bitrate on the same clip; and the peak memory of the host's
// processes for a 10 s and a 60 s clip written into a folder. Each run gets a fresh host.
// Run by hand after a build, under a display: xvfb-run -a node bench/export.mjs [seconds …]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join } from 'node:path';
import { benchBundle, inFreshHost } from './host-kit.mjs';
import { ff } from '../tests/page/e2e/media.mjs';
import { makeLUT, LOOKS, lookIdx } from '../page/src/core/looks.js';

const lengths = process.argv.slice(2).map(Number).filter((s) => s > 0);
if (!lengths.length) lengths.push(10, 60);
const dir = mkdtempSync(join(tmpdir(), 'qrn-exportbench-'));

/** A 1080p30 H.264 clip with stereo AAC sound, as a phone or camera writes it, or without sound. */
function clip(secs, sound = true) {
  const f = join(dir, `clip-${secs}s${sound ? '' : '-mute'}.mp4`);
  const tone = sound ? ['-f', 'lavfi', '-i', `sine=frequency=330:sample_rate=48000:duration=${secs}`, '-c:a', 'aac', '-ac', '2'] : [];
  ff('-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${secs}`, ...tone,
    '-c:v', 'libx264', '-preset', 'veryfast', '-b:v', '16M', '-pix_fmt', 'yuv420p', f);
  return f;
}

/** The look of the bench as a .cube file for ffmpeg. */
function cube() {
  const l = makeLUT(LOOKS[lookIdx('orangeteal')]);
  const lines = [`LUT_3D_SIZE ${l.size}`];
  for (let i = 0; i < l.data.length; i += 3) lines.push(`${l.data[i].toFixed(6)} ${l.data[i + 1].toFixed(6)} ${l.data[i + 2].toFixed(6)}`);
  const f = join(dir, 'look.cube');
  writeFileSync(f, lines.join('\n') + '\n');
  return f;
}

const bundle = await benchBundle(new URL('./export-entry.js', import.meta.url));
let outs = 0;
/** Runs `what` in a fresh host; a run into a folder gets an empty one, picked in the folder dialog. */
async function inHost(file, what) {
  if (!what.includes("'folder'")) return inFreshHost(bundle, file, `window.__exportBench.${what}`);
  const out = join(dir, `out-${++outs}`);
  mkdirSync(out);
  try {
    return await inFreshHost(bundle, file, `window.__exportBench.${what}`, { folder: out });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

console.log('(folder runs write into a real folder picked in the folder dialog, links checked as for any export)');
const show = (name, r) => console.log(`${name.padEnd(44)} ${r.error ? `failed: ${r.error}` : `${r.fps.toFixed(1).padStart(7)} frames/s`}`);

try {
  const first = lengths[0];
  console.log(`making a ${first} s 1080p30 H.264 clip …`);
  const f = clip(first);
  const dec = await inHost(f, 'decodeOnly()');
  show('decode only', dec);
  const ren = await inHost(f, 'renderOnly(300, false)');
  show('render only (look + corrections, off screen)', ren);
  const renV = await inHost(f, 'renderOnly(300, true)');
  show('render only (on screen)', renV);
  const enc = await inHost(f, 'encodeOnly(300)');
  show(`encode only (${enc.codec || '?'}, the sink's choice)`, enc);
  const encVp9 = await inHost(f, 'encodeOnly(300, true)');
  show(`encode only (${encVp9.codec || '?'} from canvas frames)`, encVp9);
  const full = await inHost(f, "full(false, 'folder')");
  show(`full encodeClip into a folder (off screen)`, full);
  const fullV = await inHost(f, "full(true, 'folder')");
  show(`full encodeClip into a folder (on screen)`, fullV);
  const mem = await inHost(f, "full(false, 'memory')");
  show('full encodeClip into memory (off screen)', mem);
  if (!mem.error) console.log(`  read back: ${mem.tracks}`);
  const stages = [dec, ren, enc].filter((r) => !r.error).map((r) => r.fps);
  const slowest = Math.min(...stages);
  if (!full.error) {
    console.log(`full / slowest stage: ${(full.fps / slowest).toFixed(2)} (slowest ${slowest.toFixed(1)} frames/s); output ${full.vcodec}/${full.acodec}, ${(full.bytes / 2 ** 20).toFixed(1)} MiB`);
  }

  const lut = cube();
  const rate = enc.bitrate || Math.round(0.17 * 1920 * 1080 * 30);
  const t = performance.now();
  ff('-i', f, '-vf', `lut3d=file=${lut}`, '-c:v', 'libvpx-vp9', '-b:v', String(rate), '-deadline', 'realtime', '-cpu-used', '8',
    '-row-mt', '1', '-threads', String(cpus().length), '-c:a', 'libopus', '-b:a', '192k', join(dir, 'ffmpeg.mp4'));
  const ffFps = ((dec.frames || first * 30) * 1000) / (performance.now() - t);
  console.log(`${'ffmpeg lut3d + libvpx-vp9 (realtime, cpu-used 8)'.padEnd(44)} ${ffFps.toFixed(1).padStart(7)} frames/s`);
  if (!full.error) console.log(`full export / ffmpeg: ${(full.fps / ffFps).toFixed(2)}`);

  console.log('\npeak memory of the host\'s processes while exporting into a folder');
  // Without sound too: the offline sound render holds the clip's whole sound.
  const rows = [[first, 'with sound', full]];
  for (const secs of lengths.slice(1)) {
    console.log(`making a ${secs} s clip …`);
    rows.push([secs, 'with sound', await inHost(clip(secs), "full(false, 'folder')")]);
  }
  for (const secs of lengths) rows.push([secs, 'no sound', await inHost(clip(secs, false), "full(false, 'folder')")]);
  for (const [secs, kind, r] of rows) {
    console.log(`${String(secs).padStart(4)} s ${kind.padEnd(10)}: idle ${r.base.toFixed(0)} MiB, peak ${r.peak.toFixed(0)} MiB, over idle ${(r.peak - r.base).toFixed(0)} MiB${r.error ? `, failed: ${r.error}` : `, ${r.fps.toFixed(1)} frames/s`}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
