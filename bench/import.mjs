// Import-and-analysis time per clip against a bare first frame of the same file.
// Run by hand after a build (the page in build/dist): node bench/import.mjs [rounds]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openStudio } from '../tests/page/e2e/harness.mjs';

const rounds = Number(process.argv[2]) || 3;
const dir = mkdtempSync(join(tmpdir(), 'qrn-bench-'));
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);
const src = (w, h, s) => ['-f', 'lavfi', '-i', `testsrc2=size=${w}x${h}:rate=30:duration=${s}`, '-f', 'lavfi', '-i', `sine=duration=${s}`];
const CLIPS = [
  ['h264-720p-10s.mp4', 'video/mp4', [...src(1280, 720, 10), '-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-pix_fmt', 'yuv420p', '-c:a', 'aac']],
  ['h264-1080p-20s.mp4', 'video/mp4', [...src(1920, 1080, 20), '-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-pix_fmt', 'yuv420p', '-c:a', 'aac']],
  ['h264-1080p-1.5s.mov', 'video/quicktime', [...src(1920, 1080, 1.5), '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac']],
  ['vp9-720p-10s.webm', 'video/webm', [...src(1280, 720, 10), '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-g', '60', '-b:v', '2M', '-c:a', 'libopus']],
];
console.log('making clips …');
const routes = {};
for (const [name, type, args] of CLIPS) {
  ff(...args, join(dir, name));
  routes[`/bench/${name}`] = { type, body: readFileSync(join(dir, name)) };
}
ff('-f', 'lavfi', '-i', 'testsrc2=size=640x360', '-frames:v', '1', join(dir, 'still.png'));
routes['/bench/still.png'] = { type: 'image/png', body: readFileSync(join(dir, 'still.png')) };

const s = await openStudio({ extraRoutes: routes });
try {
  await s.page.waitForFunction(() => window.__qrn && window.__qrn.importFiles);
  const res = await s.page.evaluate(async ({ clips, rounds }) => {
    const file = async (name, type) => new File([await (await fetch(`/bench/${name}`)).blob()], name, { type });
    // A selected photo first, so that the timed runs measure import and analysis only.
    await window.__qrn.importFiles([await file('still.png', 'image/png')]);
    const out = [];
    for (const [name, type] of clips) {
      const f = await file(name, type);
      const bare = [], imp = [];
      for (let r = 0; r < rounds; r++) {
        let t = performance.now();
        const v = document.createElement('video');
        v.muted = true;
        const url = URL.createObjectURL(f);
        await new Promise((ok, bad) => { v.onloadeddata = ok; v.onerror = bad; v.src = url; });
        bare.push(performance.now() - t);
        v.removeAttribute('src'); v.load(); URL.revokeObjectURL(url);
        t = performance.now();
        await window.__qrn.importFiles([f]);
        imp.push(performance.now() - t);
      }
      const med = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
      out.push({ name, bare: med(bare), imp: med(imp), status: document.getElementById('status').textContent });
    }
    return out;
  }, { clips: CLIPS.map(([n, t]) => [n, t]), rounds });
  console.log(`median of ${rounds} rounds, headless chromium, software decoding`);
  console.log('clip'.padEnd(22), 'first frame ms'.padStart(15), 'import+analysis ms'.padStart(19), 'ratio'.padStart(7));
  for (const r of res) {
    console.log(r.name.padEnd(22), r.bare.toFixed(0).padStart(15), r.imp.toFixed(0).padStart(19), (r.imp / r.bare).toFixed(1).padStart(7));
  }
  console.log('last status:', res.at(-1).status);
} finally {
  await s.close();
  rmSync(dir, { recursive: true, force: true });
}
