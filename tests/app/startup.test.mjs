// The real host under Xvfb: start-up, window main, own origin, and failure at start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startHost, runHost, hostEnv, freePort, listening, waitFor, windowOf, pixelOf, sleep, OWN_ORIGIN, ROOT } from './harness.mjs';

const XWIN = join(ROOT, 'build', 'xwin');

test('starts maximized on the studio page in a secure own origin', async () => {
  const host = await startHost();
  try {
    await host.waitForStudio();
    const page = await host.evaluate(`({
      origin: location.origin, href: location.href, history: history.length,
      secure: isSecureContext, title: document.title })`);
    assert.deepEqual(page, {
      origin: OWN_ORIGIN, href: `${OWN_ORIGIN}/quarnelo/index.html`, history: 1, secure: true, title: 'Quarnelo',
    });

    const win = await waitFor(async () => {
      const w = await host.window();
      return w?.maximized && w;
    }, { what: 'a maximized window' });
    assert.equal(win.title, 'Quarnelo');
    assert.deepEqual(win.minSize, { width: 960, height: 600 });
    assert.deepEqual(win.normalSize, { width: 1440, height: 900 }, 'size when restored');
    assert.ok(win.icon, 'the window shows the application icon');

    // The web view keeps its profile in the user's data folder, by identifier.
    assert.ok(existsSync(join(host.dataHome, 'de.zelvora.quarnelo')), 'profile folder');

    // The logo that the desktop add-on script flips to is served from the origin.
    const logo = await host.evaluate(`new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => resolve('error');
      img.src = '/assets/logo-mark-white.png';
    })`);
    assert.deepEqual(logo, [291, 64]);
  } finally {
    await host.close();
  }
});

test('the own origin answers from the embedded files with their fallbacks', async () => {
  const host = await startHost();
  try {
    await host.waitForStudio();
    // XHR, because this engine's fetch() refuses custom schemes.
    const got = await host.evaluate(`Promise.all(${JSON.stringify([
      '/', '/quarnelo/', '/quarnelo/index.html?x=1#y', '/quarnelo%2Findex.html', '/favicon.ico', '/Index.html',
      '/assets/logo-mark-white.png',
    ])}.map((path) => new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open('GET', path);
      x.responseType = 'arraybuffer';
      x.onload = () => {
        const head = new TextDecoder().decode(new Uint8Array(x.response).slice(0, 300));
        resolve({ path, status: x.status, type: x.getResponseHeader('content-type'),
          doc: head.includes('location.replace') ? 'start' : head.includes('PNG') ? 'png' : 'studio' });
      };
      x.onerror = () => resolve({ path, status: 'error' });
      x.send();
    })))`);
    const html = 'text/html';
    assert.deepEqual(got.map(({ path, status, type, doc }) => [path, status, type, doc]), [
      ['/', 200, html, 'start'],
      ['/quarnelo/', 200, html, 'studio'],
      ['/quarnelo/index.html?x=1#y', 200, html, 'studio'],
      ['/quarnelo%2Findex.html', 200, html, 'studio'],
      ['/favicon.ico', 200, html, 'start'],
      ['/Index.html', 200, html, 'start'],
      ['/assets/logo-mark-white.png', 200, 'image/png', 'png'],
    ]);
  } finally {
    await host.close();
  }
});

test('nothing light shows before the studio has painted', async () => {
  // Samples a corner and the middle of the window from its first appearance
  // until the studio document has loaded; the engine's default would be white.
  const samples = [];
  let stop = false, sampling;
  const sample = async (proc) => {
    let win = null;
    while (!stop && !win) win = await windowOf(proc.pid).then((w) => (w?.width > 100 ? w : null), () => null);
    while (!stop) {
      for (const [x, y] of [[1, 1], [win.width >> 1, win.height >> 1]]) {
        const px = await pixelOf(win.id, x, y).catch(() => null); // not viewable yet
        if (px) samples.push(px);
      }
      await sleep(10);
    }
  };
  const host = await startHost({ onSpawn: (proc) => { sampling = sample(proc); } });
  try {
    await host.waitForStudio();
  } finally {
    stop = true;
    await sampling;
    await host.close();
  }
  assert.ok(samples.length > 0, 'the window was sampled');
  const light = samples.filter((px) => Math.min(...px) > 160);
  assert.deepEqual(light, [], `light pixels among ${samples.length} samples`);
});

test('closing the window ends the process cleanly', async () => {
  const host = await startHost();
  try {
    await host.waitForStudio();
    await host.closeWindow();
    const end = await Promise.race([host.exit, new Promise((r) => setTimeout(() => r('still running'), 15000))]);
    assert.deepEqual(end, { code: 0, signal: null });
    // Page before profile: the engine has nothing to complain about.
    assert.doesNotMatch(host.stderr, /still not deleted|Expect troubles/);
  } finally {
    await host.close();
  }
});

test('command-line arguments switch nothing on', async () => {
  const other = await freePort();
  const host = await startHost({ args: [`--remote-debugging-port=${other}`, '--incognito', 'https://example.org/'] });
  try {
    await host.waitForStudio();
    assert.equal(await host.evaluate('location.href'), `${OWN_ORIGIN}/quarnelo/index.html`);
    assert.equal(await listening(other), false, 'no debugging port from the command line');
    assert.equal(await host.evaluate('history.length'), 1);
  } finally {
    await host.close();
  }
});

test('without a display it reports the failure and aborts', async () => {
  const env = hostEnv();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const cases = [
    env,
    { ...env, DISPLAY: ':9' + String(await freePort()).slice(-3) }, // no server there
    // A platform that Qt itself fails to start: its own fatal report is replaced too.
    { ...env, QT_QPA_PLATFORM: 'wayland', WAYLAND_DISPLAY: 'qrn-test-no-such-display' },
  ];
  for (const e of cases) {
    const r = await runHost({ env: e });
    assert.equal(r.signal, 'SIGABRT', `ended by abort, not exit code ${r.code}`);
    assert.match(r.stderr, /(^|\n)Ombrel App konnte nicht gestartet werden: \S.*\n/, r.stderr);
  }
});

/** A window over the whole screen, on top of every other: { id, close() }. */
async function coverScreen() {
  const p = spawn(XWIN, ['cover'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const id = await new Promise((resolve, reject) => {
    let out = '';
    p.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.trim()); });
    p.on('exit', (code) => reject(new Error(`xwin cover ended (${code})`)));
  });
  return { id, close: () => { p.stdin.end(); return new Promise((r) => p.once('exit', r)); } };
}

const topWindow = async () => (await promisify(execFile)(XWIN, ['top'])).stdout.trim();

// The first program keeps a record in IndexedDB and a blob; `check` reads both back.
const KEEP = `new Promise((resolve, reject) => {
  const open = indexedDB.open('second-start', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('s');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction('s', 'readwrite');
    tx.objectStore('s').put('erste', 'k');
    tx.onerror = () => reject(tx.error);
    tx.oncomplete = () => {
      open.result.close();
      window.__kept = new Blob([new Uint8Array(32 << 20).fill(7)]);
      resolve(true);
    };
  };
})`;
const CHECK = `new Promise((resolve, reject) => {
  const open = indexedDB.open('second-start', 1);
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const get = open.result.transaction('s').objectStore('s').get('k');
    get.onerror = () => reject(get.error);
    get.onsuccess = async () => {
      const bytes = new Uint8Array(await window.__kept.arrayBuffer());
      resolve({ stored: get.result, blob: bytes.length, sevens: bytes.every((b) => b === 7) });
    };
  };
})`;

test('a second start on the same profile raises the running window and ends; the first loses nothing', async () => {
  const first = await startHost();
  let cover;
  try {
    await first.waitForStudio();
    assert.equal(await first.evaluate(KEEP), true);
    const win = await waitFor(() => first.window(), { what: "the first program's window" });
    cover = await coverScreen();
    await waitFor(async () => (await topWindow()) === cover.id, { what: 'the cover on top' });

    const second = await runHost({ env: hostEnv({ XDG_DATA_HOME: first.dataHome }), timeout: 20000 });
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
    assert.match(second.stderr, /Quarnelo läuft bereits; sein Fenster ist nach vorn geholt\./);
    await waitFor(async () => (await topWindow()) === win.id, { what: "the first program's window on top" });

    assert.equal(first.exited, null, 'the first program runs on');
    assert.deepEqual(await first.evaluate(CHECK), { stored: 'erste', blob: 32 << 20, sevens: true });
  } finally {
    await cover?.close();
    await first.close();
  }
});

test('a program killed on its profile leaves no lock: the next start runs', async () => {
  const first = await startHost();
  const dataHome = first.dataHome;
  let next;
  try {
    await first.waitForStudio();
    assert.equal(await first.evaluate(KEEP), true);
    process.kill(-first.proc.pid, 'SIGKILL');
    await first.exit;
    next = await startHost({ env: { XDG_DATA_HOME: dataHome } });
    await next.waitForStudio();
    const stored = await next.evaluate(`new Promise((resolve, reject) => {
      const open = indexedDB.open('second-start', 1);
      open.onerror = () => reject(open.error);
      open.onsuccess = () => { const g = open.result.transaction('s').objectStore('s').get('k'); g.onsuccess = () => resolve(g.result); g.onerror = () => reject(g.error); };
    })`);
    assert.equal(stored, 'erste', "the killed program's record is there, and the store opens");
  } finally {
    await next?.close();
    // The first run's data folder is its own: ending it now removes the folder.
    await first.close();
  }
});
