// A render batch in the real host, as a user runs it: two 1080p30 clips of 10 s and
// two 12-megapixel photos, queued as three jobs with three looks, rendered into a
// folder picked in the folder dialog. Prints the wall time, the frames per second
// over the whole batch, and the same work done by ffmpeg with the looks as 3D LUTs
// (libx264 veryfast at the same bitrate, JPEG photos) as a ratio.
// Run by hand after a build, under a display: xvfb-run -a -s '-screen 0 1920x1080x24' node bench/batch.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../tests/app/harness.mjs';
import { studio, tree, probeFile } from '../tests/app/render-kit.mjs';
import { ff } from '../tests/page/e2e/media.mjs';
import { makeLUT, LOOKS } from '../page/src/core/looks.js';

const dir = mkdtempSync(join(tmpdir(), 'qrn-batchbench-'));
const p = (n) => join(dir, n);
const SECS = 10;
const FPS = 30;
const JOB_LOOKS = ['clean', 'film', 'bw'];

for (const k of [1, 2]) {
  ff('-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=${FPS}:duration=${SECS}`,
    '-f', 'lavfi', '-i', `sine=frequency=${220 * k}:sample_rate=48000:duration=${SECS}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-b:v', '16M', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '2', p(`clip${k}.mp4`));
  ff('-f', 'lavfi', '-i', `testsrc2=size=4000x3000:rate=1`, '-frames:v', '1', '-q:v', '3', p(`photo${k}.jpg`));
}
const clips = [p('clip1.mp4'), p('clip2.mp4'), p('photo1.jpg'), p('photo2.jpg')];

function cube(id) {
  const l = makeLUT(LOOKS.find((x) => x.id === id));
  const lines = [`LUT_3D_SIZE ${l.size}`];
  for (let i = 0; i < l.data.length; i += 3) lines.push(`${l.data[i].toFixed(6)} ${l.data[i + 1].toFixed(6)} ${l.data[i + 2].toFixed(6)}`);
  writeFileSync(p(`${id}.cube`), lines.join('\n') + '\n');
  return p(`${id}.cube`);
}

const s = await studio(null, { renderTimeout: 1800000 });
let hostSecs, hostFrames = 0, codec = '';
try {
  await s.chooseFiles(clips);
  for (const id of JOB_LOOKS) {
    await s.click(`#looks > :nth-child(${LOOKS.findIndex((x) => x.id === id) + 1})`);
    await s.click('#applyAll');
    await s.click('#addQueue');
  }
  await s.click('#export');
  await s.pickInDialog(s.outDir);
  const t0 = performance.now();
  await waitFor(() => s.evaluate(`document.getElementById('job1').dataset.st === 'run'`), { what: 'the render' });
  await s.ended(1, 2, 3);
  hostSecs = (performance.now() - t0) / 1000;
  const [cls, text] = await s.status();
  if (cls !== 'st done') throw new Error(`render ended with: ${text}`);
  for (const f of Object.keys(tree(s.outDir)).filter((n) => n.endsWith('.mp4'))) {
    const v = probeFile(join(s.outDir, f));
    hostFrames += v.samples;
    codec = v.v[0];
  }
} finally {
  await s.done();
}

// The same batch through ffmpeg: every job's videos and photos with that job's look.
const rate = Math.round(0.17 * 1920 * 1080 * FPS);
const t1 = performance.now();
for (const id of JOB_LOOKS) {
  const lut = cube(id);
  for (const k of [1, 2]) {
    ff('-i', p(`clip${k}.mp4`), '-vf', `lut3d=file=${lut}`, '-c:v', 'libx264', '-preset', 'veryfast', '-b:v', String(rate),
      '-threads', String(cpus().length), '-c:a', 'aac', '-b:a', '256k', p(`ff-${id}-${k}.mp4`));
    ff('-i', p(`photo${k}.jpg`), '-vf', `lut3d=file=${lut}`, '-q:v', '2', p(`ff-${id}-${k}.jpg`));
  }
}
const ffSecs = (performance.now() - t1) / 1000;
const frames = JOB_LOOKS.length * 2 * SECS * FPS;

console.log(`batch: ${JOB_LOOKS.length} jobs × (2 videos 1920×1080, ${SECS} s at ${FPS} frames/s + 2 photos 4000×3000)`);
console.log(`host render            ${hostSecs.toFixed(1).padStart(7)} s   ${(hostFrames / hostSecs).toFixed(1).padStart(6)} frames/s   (${hostFrames} of ${frames} frames written, ${codec})`);
console.log(`ffmpeg lut3d + libx264 ${ffSecs.toFixed(1).padStart(7)} s   ${(frames / ffSecs).toFixed(1).padStart(6)} frames/s`);
console.log(`host / ffmpeg time: ${(hostSecs / ffSecs).toFixed(2)}`);
rmSync(dir, { recursive: true, force: true });
