// Starts the real host (build/quarnelo) and drives its web view over the DevTools
// protocol. The test turns the protocol on through the engine's own environment
// variable; the program itself never does.
import { spawn, execFile } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { mkdtempSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import CDP from 'chrome-remote-interface';

export const ROOT = fileURLToPath(new URL('../../', import.meta.url));
export const BIN = process.env.QRN_BIN || join(ROOT, 'build', 'quarnelo');
export const OWN_ORIGIN = 'qrn://quarnelo.localhost';
const XWIN = join(ROOT, 'build', 'xwin');

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  const srv = createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

/** True when something accepts TCP connections on the loopback port. */
export function listening(port) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

/** Polls `fn` until it returns a truthy value; throws with `what` on time-out. */
export async function waitFor(fn, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

/** The environment a host run gets: root runs without the engine's sandbox. */
export function hostEnv(extra = {}) {
  const env = { ...process.env };
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  return { ...env, ...extra };
}

/**
 * Runs the program without the protocol and collects how it ended:
 * { code, signal, stdout, stderr }.
 */
export function runHost({ args = [], env = hostEnv(), timeout = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    p.stdout.on('data', (d) => { stdout += d; });
    p.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { p.kill('SIGKILL'); reject(new Error(`host did not end in ${timeout} ms`)); }, timeout);
    p.on('error', reject);
    p.on('close', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}

/**
 * Starts the host with the DevTools protocol on a free port and attaches to the
 * window's page. Returns helpers; always call close().
 *   args: extra command-line arguments; env: extra environment.
 *   env.XDG_DATA_HOME: the run's data folder (a fresh temporary folder by default).
 *   onSpawn(proc): called at once after the process started, before the protocol is up.
 */
export async function startHost(opts = {}) {
  // A program started right after another one ended now and then finds the X server
  // refusing its first connection and aborts at once; started again, it connects.
  // Only that failure is retried.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startHostOnce(opts);
    } catch (e) {
      if (attempt >= 3 || !/could not connect to display/.test(e.message)) throw e;
    }
  }
}

async function startHostOnce({ args = [], env = {}, timeout = 30000, onSpawn } = {}) {
  const port = await freePort();
  const ownDataHome = !env.XDG_DATA_HOME;
  const dataHome = env.XDG_DATA_HOME || mkdtempSync(join(tmpdir(), 'qrn-data-'));
  const started = performance.now();
  // A process group of its own, so that close() also ends the engine's helpers.
  const proc = spawn(BIN, args, {
    env: hostEnv({ QTWEBENGINE_REMOTE_DEBUGGING: String(port), XDG_DATA_HOME: dataHome, ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.resume();
  onSpawn?.(proc);
  let exited = null;
  const exit = new Promise((r) => proc.on('exit', (code, signal) => { exited = { code, signal }; r(exited); }));

  let client;
  const host = {
    proc, port, dataHome, started,
    get stderr() { return stderr; },
    get exited() { return exited; },
    exit,
    /** Evaluates an expression in the page (promises are awaited) and returns its value. */
    async evaluate(expression) {
      const r = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) {
        throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
      }
      return r.result.value;
    },
    /** PNG screenshot of the page as a Buffer. */
    async screenshot() {
      const { data } = await client.Page.captureScreenshot({ format: 'png' });
      return Buffer.from(data, 'base64');
    },
    /** Waits until the studio document has loaded. */
    async waitForStudio(ms = timeout) {
      await waitFor(() => host.evaluate(
        "location.pathname === '/quarnelo/index.html' && document.readyState === 'complete'"),
      { timeout: ms, what: 'the studio document' });
    },
    /** The program's top-level window as X sees it. */
    window: () => windowOf(proc.pid),
    /**
     * Closes the program's window as the window manager's close button would.
     * Under Xvfb without a window manager Qt now and then lets the first close
     * request pass without acting on it, so it is repeated while the process runs.
     */
    async closeWindow({ attempts = 4, wait = 2500 } = {}) {
      for (let i = 0; i < attempts && !exited; i++) {
        const w = await windowOf(proc.pid);
        if (!w) throw new Error('no window to close');
        await run(XWIN, ['close', w.id]);
        await Promise.race([exit, sleep(wait)]);
      }
    },
    get client() { return client; },
    /**
     * Ends the program and waits until the engine's helper processes have gone too:
     * they outlive the program by a moment, and a program started meanwhile would
     * meet them on the same display.
     */
    async close() {
      try { await client?.close(); } catch { /* already gone */ }
      const signal = (sig) => { try { process.kill(-proc.pid, sig); } catch { /* gone */ } };
      if (!exited) signal('SIGTERM');
      const t = setTimeout(() => signal('SIGKILL'), 5000);
      await exit;
      await waitFor(() => groupMembers(proc.pid).length === 0, { timeout: 15000, interval: 20, what: "the end of the program's helpers" })
        .finally(() => clearTimeout(t));
      if (ownDataHome) rmSync(dataHome, { recursive: true, force: true });
    },
  };

  try {
    const target = await waitFor(async () => {
      if (exited) throw new Error(`host ended (${JSON.stringify(exited)}): ${stderr}`);
      const list = await CDP.List({ host: '127.0.0.1', port });
      return list.find((t) => t.type === 'page' && t.url.startsWith(OWN_ORIGIN));
    }, { timeout, what: 'the page target' });
    client = await CDP({ host: '127.0.0.1', port, target });
    await client.Runtime.enable();
    await client.Page.enable();
  } catch (e) {
    await host.close();
    throw e;
  }
  return host;
}

/** The colour [r, g, b] of one pixel of an X window. */
export async function pixelOf(id, x, y) {
  const { stdout } = await run(XWIN, ['pixel', String(id), String(x), String(y)]);
  return stdout.trim().split(' ').map(Number);
}

/**
 * The largest top-level window of a process:
 * { id, title, maximized, minSize, normalSize, icon, width, height }.
 * Read from the X server with xdotool and xprop.
 */
export async function windowOf(pid) {
  const { stdout } = await run('xdotool', ['search', '--pid', String(pid)]).catch(() => ({ stdout: '' }));
  let best = null;
  for (const id of stdout.split(/\s+/).filter(Boolean)) {
    const geo = await run('xdotool', ['getwindowgeometry', id]).then((r) => r.stdout, () => '');
    const m = /Geometry: (\d+)x(\d+)/.exec(geo);
    if (!m) continue;
    const [width, height] = [Number(m[1]), Number(m[2])];
    if (best && width * height <= best.width * best.height) continue;
    const props = await run('xprop', ['-id', id, 'WM_NAME', '_NET_WM_NAME', '_NET_WM_STATE', 'WM_NORMAL_HINTS', '_NET_WM_ICON'])
      .then((r) => r.stdout, () => '');
    const title = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(props)?.[1] ?? /WM_NAME\(\w+\) = "(.*)"/.exec(props)?.[1];
    const min = /program specified minimum size: (\d+) by (\d+)/.exec(props);
    const normal = /(?:user|program) specified size: (\d+) by (\d+)/.exec(props);
    const state = /_NET_WM_STATE\(ATOM\) = (.*)/.exec(props)?.[1] ?? '';
    best = {
      id, width, height, title,
      maximized: state.includes('_NET_WM_STATE_MAXIMIZED_HORZ') && state.includes('_NET_WM_STATE_MAXIMIZED_VERT'),
      minSize: min ? { width: Number(min[1]), height: Number(min[2]) } : null,
      normalSize: normal ? { width: Number(normal[1]), height: Number(normal[2]) } : null,
      icon: /_NET_WM_ICON\(CARDINAL\) = /.test(props),
    };
  }
  return best;
}

/** The processes of process group pgid, read from /proc. */
export function groupMembers(pgid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(f[2]) === pgid && f[0] !== 'Z') out.push(Number(d));
    } catch { /* ended meanwhile */ }
  }
  return out;
}

/** The process pid and all its descendants, read from /proc. */
export function processTree(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* ended meanwhile */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

/** Proportional set size of a process and its descendants (the engine's helpers), in MiB. */
export function treePss(pid) {
  let kb = 0;
  for (const p of processTree(pid)) {
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] || 0);
    } catch { /* ended meanwhile */ }
  }
  return kb / 1024;
}
