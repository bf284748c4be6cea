// Relay memory with many large answers at once, in the real host (run by hand after
// `bash scripts/build-relay-test.sh`):
//   xvfb-run -a node bench/relay-memory.mjs [calls] [MiB]
// The page fetches `calls` answers of `MiB` each at once from a loopback service;
// prints the host process's peak resident memory (the relay's buffers live there),
// the peak of all its processes, and how each call ended.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { startRelayService } from '../tests/app/relay-service.mjs';

const calls = Number(process.argv[2] || 16);
const mib = Number(process.argv[3] || 63);
process.env.QTWEBENGINE_DISABLE_SANDBOX ??= '1';
process.env.QTWEBENGINE_CHROMIUM_FLAGS ??= '--ignore-gpu-blocklist';

const body = Buffer.alloc(mib << 20, 0x61);
const service = await startRelayService((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(body.length) });
    res.end(body);
  });
});
const pid = service.host.proc.pid;

/** Resident memory in MiB: the host process alone, and its whole process group. */
function rss() {
  const own = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  const group = execFileSync('ps', ['-o', 'rss=', '-g', String(pid)], { encoding: 'utf8' })
    .split('\n').filter(Boolean).reduce((a, b) => a + Number(b), 0) / 1024;
  return { own, group };
}

try {
  const base = rss();
  const peak = { ...base };
  const timer = setInterval(() => {
    try {
      const now = rss();
      peak.own = Math.max(peak.own, now.own);
      peak.group = Math.max(peak.group, now.group);
    } catch { /* ended */ }
  }, 50);
  const t0 = performance.now();
  const outcomes = await service.host.evaluate(`Promise.all(Array.from({ length: ${calls} }, () =>
    fetch('/api/large').then((r) => r.arrayBuffer()).then((b) => 'ok ' + (b.byteLength >> 20) + ' MiB', (e) => String(e))))`);
  const ms = performance.now() - t0;
  clearInterval(timer);
  const counts = {};
  for (const o of outcomes) counts[o] = (counts[o] || 0) + 1;
  console.log(`${calls} calls of ${mib} MiB at once: ${ms.toFixed(0)} ms`);
  console.log(`host process: ${base.own.toFixed(0)} MiB before, ${peak.own.toFixed(0)} MiB peak`);
  console.log(`all processes: ${base.group.toFixed(0)} MiB before, ${peak.group.toFixed(0)} MiB peak`);
  for (const [o, n] of Object.entries(counts)) console.log(`${String(n).padStart(4)} × ${o}`);
} finally {
  await service.close();
}
