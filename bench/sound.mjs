// Offline sound render and levelling in the real host: seconds of work per minute of
// stereo sound, and the peak memory of the host's processes.
// Run by hand after a build, under a display: xvfb-run -a node bench/sound.mjs [minutes …]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startHost } from '../tests/app/harness.mjs';

const minutes = process.argv.slice(2).map(Number).filter((m) => m > 0);
if (!minutes.length) minutes.push(1, 10, 60);
const dir = mkdtempSync(join(tmpdir(), 'qrn-soundbench-'));
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);

/** N minutes of stereo AAC (a tone on the left, noise on the right), as a video's sound track would be. */
function soundFile(min) {
  const f = join(dir, `sound-${min}min.m4a`);
  const secs = min * 60;
  ff('-f', 'lavfi', '-i', `sine=frequency=220:sample_rate=48000:duration=${secs}`,
    '-f', 'lavfi', '-i', `anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=${secs}`,
    '-filter_complex', '[0][1]amerge=inputs=2', '-c:a', 'aac', '-b:a', '160k', f);
  return f;
}

/** Total resident memory (MiB) of a process group: the host and its engine processes. */
function groupRss(pgid) {
  const out = execFileSync('ps', ['-o', 'rss=', '-g', String(pgid)], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean).reduce((a, b) => a + Number(b), 0) / 1024;
}

const bundle = (await build({
  entryPoints: [fileURLToPath(new URL('./sound-entry.js', import.meta.url))],
  bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
})).outputFiles[0].text;

const host = await startHost({ env: { QTWEBENGINE_CHROMIUM_FLAGS: process.env.QTWEBENGINE_CHROMIUM_FLAGS || '--ignore-gpu-blocklist' } });
const rows = [];
try {
  await host.waitForStudio();
  await host.evaluate(bundle);
  await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'benchFile'; i.hidden = true; document.body.append(i); })()`);
  const { root } = await host.client.DOM.getDocument();
  const { nodeId } = await host.client.DOM.querySelector({ nodeId: root.nodeId, selector: '#benchFile' });
  for (const min of minutes) {
    console.log(`making ${min} min of sound …`);
    const file = soundFile(min);
    await host.client.DOM.setFileInputFiles({ nodeId, files: [file] });
    for (const on of [true, false]) {
      await host.client.HeapProfiler.collectGarbage();
      const base = groupRss(host.proc.pid);
      let peak = base;
      const timer = setInterval(() => { try { peak = Math.max(peak, groupRss(host.proc.pid)); } catch { /* ended */ } }, 100);
      let r;
      try {
        r = await host.evaluate(`window.__soundBench.run(${on})`);
      } catch (e) {
        r = { error: e.message };
      }
      clearInterval(timer);
      if (host.exited) r = { error: `host ended: ${JSON.stringify(host.exited)}` };
      rows.push({ min, on, mb: statSync(file).size / 2 ** 20, base, peak, ...r });
      const last = rows.at(-1);
      console.log(JSON.stringify(last));
      if (host.exited) break;
    }
    rmSync(file);
    if (host.exited) break;
  }
} finally {
  await host.close();
  rmSync(dir, { recursive: true, force: true });
}

console.log('\nstereo AAC 160 kbit/s; "on": chain + levelling, "off": decode + resample only');
console.log('min'.padStart(4), 'mode'.padStart(5), 'file MiB'.padStart(9), 's/min'.padStart(7), 'level s/min'.padStart(12), 'peak MiB'.padStart(9), 'over base'.padStart(10), ' result');
for (const r of rows) {
  const per = (ms) => (ms / 1000 / r.min).toFixed(2);
  console.log(String(r.min).padStart(4), (r.on ? 'on' : 'off').padStart(5), r.mb.toFixed(1).padStart(9),
    (r.ms ? per(r.ms) : '-').padStart(7), (r.normalizeMs ? per(r.normalizeMs) : '-').padStart(12),
    r.peak.toFixed(0).padStart(9), (r.peak - r.base).toFixed(0).padStart(10),
    ' ', r.error || (r.frames ? `${r.frames} frames, ${r.loudness?.toFixed(2) ?? '-'} dB` : 'null'));
}
