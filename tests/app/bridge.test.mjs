// The command bridge, its access rules, the link opener and the navigation policy in
// the real program. A fake xdg-open first in PATH records what would have been opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, waitFor, OWN_ORIGIN } from './harness.mjs';

const dir = mkdtempSync(join(tmpdir(), 'qrn-open-'));
const LOG = join(dir, 'opened.log');
writeFileSync(join(dir, 'xdg-open'),
  `#!/bin/sh\n{ printf 'argc=%s\\n' "$#"; for a in "$@"; do printf '%s\\n' "$a"; done; } >> '${LOG}'\n`);
chmodSync(join(dir, 'xdg-open'), 0o755);

// What the fake opener was started with so far: one array of arguments per start.
function opened() {
  if (!existsSync(LOG)) return [];
  const runs = [];
  for (const line of readFileSync(LOG, 'utf8').split('\n')) {
    if (line.startsWith('argc=')) runs.push([]);
    else if (line && runs.length) runs[runs.length - 1].push(line);
  }
  return runs;
}
const clearLog = () => rmSync(LOG, { force: true });
const waitOpened = (n) => waitFor(() => opened().length >= n && opened(), { what: `${n} start(s) of xdg-open`, timeout: 10000 });
const MARK = 'https://example.org/marke';
/**
 * Opens a marker address and waits for it: what the steps before it would have
 * opened has been opened by then. Returns the starts before the marker.
 */
async function openedBeforeMarker() {
  assert.equal(await host.evaluate(`window.open(${JSON.stringify(MARK)})`), null);
  const runs = await waitFor(() => opened().some((r) => r[0] === MARK) && opened(), { what: 'the marker', timeout: 10000 });
  assert.deepEqual(runs.at(-1), [MARK]);
  return runs.slice(0, -1);
}

let host;
before(async () => {
  host = await startHost({ env: { PATH: `${dir}:${process.env.PATH}` } });
  await host.waitForStudio();
});
after(async () => {
  await host?.close();
  rmSync(dir, { recursive: true, force: true });
});

const invoke = (name, args = {}) => host.evaluate(`window.__qrnIpc.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
  .then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e }))`);

test('application queries, unknown and refused commands from the studio page', async () => {
  assert.deepEqual(await invoke('plugin:app.name'), { ok: 'Quarnelo' });
  assert.deepEqual(await invoke('plugin:app.version'), { ok: '1.0.0' });
  assert.deepEqual(await invoke('plugin:app.identifier'), { ok: 'de.zelvora.quarnelo' });
  assert.deepEqual(await invoke('nope'), { err: 'Command nope not found', type: 'string' });
  assert.deepEqual(await invoke('Dh_fetch'), { err: 'Command Dh_fetch not found', type: 'string' });
  assert.deepEqual(await invoke('plugin:opener.reveal', { path: '/home/u/clip.mov' }), { err: 'Command plugin:opener.reveal not found', type: 'string' });
  assert.deepEqual(await invoke('plugin:opener.openPath', { path: '/etc/passwd' }),
    { err: 'Command plugin:opener.openPath not allowed by ACL', type: 'string' });
  assert.deepEqual(await invoke('plugin:window.setTitle', { title: 'x' }),
    { err: 'Command plugin:window.setTitle not allowed by ACL', type: 'string' });
});

test('open-URL command: scope, and one argument for the opener', async () => {
  clearLog();
  for (const url of ['file:///etc/passwd', 'ftp://example.org/', 'ssh://example.org', 'javascript:alert(1)']) {
    assert.deepEqual(await invoke('plugin:opener.openUrl', { url }), { err: `Not allowed to open url ${url}`, type: 'string' });
  }
  assert.deepEqual(await invoke('plugin:opener.openUrl', { url: 'https://example.org/a b;$(id)' }), { ok: null });
  assert.deepEqual(await invoke('plugin:opener.openUrl', { url: 'mailto:info@example.org' }), { ok: null });
  assert.deepEqual(await waitOpened(2), [['https://example.org/a%20b;$(id)'], ['mailto:info@example.org']]);
});

test('frames inside a document get neither the bridge nor the add-on script', async () => {
  const r = await host.evaluate(`new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.src = '/index.html?frame';
    f.onload = () => {
      const w = f.contentWindow;
      resolve({ qt: typeof w.qt, ipc: typeof w.__qrnIpc, addon: typeof w.__ombrelWin, fetchWrapped: w.fetch !== w.parent.fetch && String(w.fetch).includes('native') });
      f.remove();
    };
    document.body.appendChild(f);
  })`);
  assert.deepEqual(r, { qt: 'undefined', ipc: 'undefined', addon: 'undefined', fetchWrapped: true });
});

test('window.open of an outside address and a click on an outside link go to the browser', async () => {
  clearLog();
  assert.equal(await host.evaluate("window.open('https://example.org/fenster')"), null);
  assert.deepEqual(await waitOpened(1), [['https://example.org/fenster']]);

  clearLog();
  const box = await host.evaluate(`(() => {
    const a = document.createElement('a');
    a.id = 'outside'; a.href = 'https://example.org/link?x=1'; a.textContent = 'Weiter';
    a.style.cssText = 'position:fixed;left:40px;top:300px;z-index:99999;font-size:30px;background:#fff';
    document.body.appendChild(a);
    const r = a.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
    await host.client.Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  assert.deepEqual(await waitOpened(1), [['https://example.org/link?x=1']]);
  assert.deepEqual(await openedBeforeMarker(), [['https://example.org/link?x=1']], 'opened once');
  assert.equal(await host.evaluate('location.href'), `${OWN_ORIGIN}/quarnelo/index.html`);
  await host.evaluate("document.getElementById('outside').remove()");
});

test('navigations that bypass the add-on: outside opened, other schemes not handed on', async () => {
  clearLog();
  // A form posting outside and a script assigning the location.
  await host.evaluate(`(() => {
    const f = document.createElement('form');
    f.action = 'https://example.org/form'; f.method = 'get';
    document.body.appendChild(f);
    HTMLFormElement.prototype.submit.call(f);
    f.remove();
  })()`);
  assert.deepEqual(await waitOpened(1), [['https://example.org/form?']]);
  await host.evaluate("location.href = 'http://127.0.0.1:9/nav'");
  assert.deepEqual((await waitOpened(2))[1], ['http://127.0.0.1:9/nav']);
  await host.evaluate("location.href = 'mailto:a@example.org'");
  assert.deepEqual((await waitOpened(3))[2], ['mailto:a@example.org']);
  // A new window asked for without the add-on's wrapper: no second window, the browser instead.
  await host.evaluate(`(() => {
    const f = document.createElement('form');
    f.action = 'https://example.org/newwin'; f.target = '_blank';
    document.body.appendChild(f);
    HTMLFormElement.prototype.submit.call(f);
    f.remove();
  })()`);
  assert.deepEqual((await waitOpened(4))[3], ['https://example.org/newwin?']);
  // Schemes that some desktop program might claim go nowhere; an outside frame neither loads nor opens.
  await host.evaluate("location.href = 'ssh://example.org'; location.href = 'smb://server/share'; location.href = 'zz-qrn-test:run'");
  await host.evaluate(`(() => { const f = document.createElement('iframe'); f.src = 'https://example.org/frame'; document.body.appendChild(f); })()`);
  assert.equal((await openedBeforeMarker()).length, 4);
  assert.equal(await host.evaluate('location.href'), `${OWN_ORIGIN}/quarnelo/index.html`);
});

async function clickAt(selector) {
  const box = await host.evaluate(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
    await host.client.Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
}

test('the studio page in the window: desktop wording, no window dots, logos open the website once', async () => {
  const site = /url: '([^']+)'/.exec(readFileSync(new URL('../../page/src/site.js', import.meta.url), 'utf8'))[1];
  await waitFor(() => host.evaluate("!!document.querySelector('#logo .zvl')"), { what: 'the flip wrapper', timeout: 5000 });
  const r = await host.evaluate(`(() => ({
    foot: document.querySelector('footer').textContent.includes('Version 1.0.0 \u00b7 Windows'),
    web: document.querySelector('footer').textContent.includes('\u00b7 Web'),
    lights: getComputedStyle(document.querySelector('.tb .lights')).display,
    bg: getComputedStyle(document.body).backgroundColor,
    wrappers: document.querySelectorAll('.zvl').length,
    footWrapped: !!document.querySelector('footer .zvl'),
  }))()`);
  assert.deepEqual(r, { foot: true, web: false, lights: 'none', bg: 'rgb(28, 28, 30)', wrappers: 1, footWrapped: false });

  clearLog();
  await clickAt('#logo .zvl');
  assert.deepEqual(await waitOpened(1), [[site]]);
  await clickAt('footer a img');
  assert.deepEqual(await waitOpened(2), [[site], [site]]);
  assert.deepEqual(await openedBeforeMarker(), [[site], [site]]);
  assert.equal(await host.evaluate('location.href'), `${OWN_ORIGIN}/quarnelo/index.html`);
});

test('a document of another origin gets no grant, the relay command included', async () => {
  await host.client.Page.navigate({ url: 'about:blank' });
  await waitFor(() => host.evaluate("location.href === 'about:blank' && typeof window.__qrnIpc === 'object'"),
    { what: 'about:blank with the bridge' });
  assert.deepEqual(await invoke('plugin:app.name'), { err: 'Command plugin:app.name not allowed by ACL', type: 'string' });
  assert.deepEqual(await invoke('dh_fetch', { url: 'x', method: 'GET' }), { err: 'Command dh_fetch not allowed by ACL', type: 'string' });
  const f = await host.evaluate("fetch('/api/x').then(() => 'resolved', (e) => typeof e === 'string' ? e : 'error object')");
  assert.notEqual(f, 'resolved');
  await host.client.Page.navigate({ url: `${OWN_ORIGIN}/index.html` });
  await host.waitForStudio();
  assert.deepEqual(await invoke('plugin:app.name'), { ok: 'Quarnelo' });
});
