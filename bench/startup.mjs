// Start-up benchmark (prints figures; not a test). Needs a display: run it as
//   xvfb-run -a -s '-screen 0 1920x1080x24' node bench/startup.mjs [runs]
// For each run it measures process start to the studio document's load event,
// for the host and for a bare Qt WebEngine window that loads the same document
// from build/dist, and the host's memory after load summed over all its processes.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import CDP from 'chrome-remote-interface';
import { BIN, ROOT, freePort, hostEnv, waitFor, sleep, processTree } from '../tests/app/harness.mjs';

const RUNS = Number(process.argv[2] || process.env.RUNS || 7);
const BARE = join(ROOT, 'build', 'bench_bare_window');
const DOC = join(ROOT, 'build', 'dist', 'quarnelo', 'index.html');

// Resident and proportional set sizes in MiB, summed over the process tree.
function memory(pid) {
  let rss = 0, pss = 0;
  for (const p of processTree(pid)) {
    try {
      const r = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(r)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(r)[1]);
    } catch { /* gone */ }
  }
  return { rss: rss / 1024, pss: pss / 1024, processes: processTree(pid).length };
}

async function once(bin, args, pathEnd) {
  const port = await freePort();
  const dataHome = mkdtempSync(join(tmpdir(), 'qrn-bench-'));
  const t0 = Date.now();
  const proc = spawn(bin, args, {
    env: hostEnv({ QTWEBENGINE_REMOTE_DEBUGGING: String(port), XDG_DATA_HOME: dataHome }),
    stdio: 'ignore',
    detached: true,
  });
  let client;
  try {
    const target = await waitFor(async () => (await CDP.List({ host: '127.0.0.1', port })).find((t) => t.type === 'page'),
      { interval: 20, what: 'the page target' });
    client = await CDP({ host: '127.0.0.1', port, target });
    // The load event's wall-clock time, from the page's own timing record.
    const loadedAt = await waitFor(async () => {
      const { result } = await client.Runtime.evaluate({
        returnByValue: true,
        expression: `(() => { const n = performance.getEntriesByType('navigation')[0];
          return location.pathname.endsWith(${JSON.stringify(pathEnd)}) && n && n.loadEventEnd > 0
            ? [performance.timeOrigin + n.loadEventEnd, n.loadEventEnd] : 0; })()`,
      });
      return result.value;
    }, { interval: 20, what: 'the studio document' });
    await sleep(1500); // let the page settle before reading memory
    return { ms: loadedAt[0] - t0, doc: loadedAt[1], mem: memory(proc.pid) };
  } finally {
    try { await client?.close(); } catch { /* gone */ }
    try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ }
    await new Promise((r) => (proc.exitCode !== null || proc.signalCode ? r() : proc.on('exit', r)));
    rmSync(dataHome, { recursive: true, force: true });
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

const host = [], bare = [];
for (let i = 0; i < RUNS; i++) {
  host.push(await once(BIN, [], '/quarnelo/index.html'));
  bare.push(await once(BARE, [DOC], '/quarnelo/index.html'));
  console.log(`run ${i + 1}/${RUNS}: host ${host.at(-1).ms.toFixed(0)} ms, bare window ${bare.at(-1).ms.toFixed(0)} ms`);
}
const h = median(host.map((r) => r.ms)), b = median(bare.map((r) => r.ms));
console.log(`\nprocess start to studio document loaded (median of ${RUNS})`);
console.log(`  host         ${h.toFixed(0)} ms`);
console.log(`  bare window  ${b.toFixed(0)} ms`);
console.log(`  ratio        ${(h / b).toFixed(2)}`);
const hd = median(host.map((r) => r.doc)), bd = median(bare.map((r) => r.doc));
console.log(`of which the studio document's own load (its navigation start to load event)`);
console.log(`  host         ${hd.toFixed(0)} ms`);
console.log(`  bare window  ${bd.toFixed(0)} ms`);
const mem = host.map((r) => r.mem);
console.log(`host memory after load, all ${median(mem.map((m) => m.processes))} processes (median)`);
console.log(`  RSS sum      ${median(mem.map((m) => m.rss)).toFixed(0)} MiB`);
console.log(`  PSS sum      ${median(mem.map((m) => m.pss)).toFixed(0)} MiB`);
