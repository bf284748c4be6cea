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
// The system the program was built for, as the desktop restyling names it.
const PLATFORM = { linux: 'Linux', win32: 'Windows', darwin: 'macOS' }[process.platform];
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
    foot: document.querySelector('footer').textContent.includes('Version 1.0.0 \u00b7 ${PLATFORM}'),
    web: document.querySelector('footer').textContent.includes('\u00b7 Web'),
    lights: getComputedStyle(document.querySelector('.tb .lights')).display,
    bg: getComputedStyle(document.body).backgroundColor,
    wrappers: document.querySelectorAll('.zvl').length,
    footWrapped: !!document.querySelector('footer .zvl'),
  }))()`);
  assert.deepEqual(r, { foot: true, web: false, lights: 'none', bg: 'rgb(28, 28, 30)', wrappers: 1, footWrapped: false });

  // The wrapped header logo stays level with the title, in the one row of the page's
  // own flip, and turning it shows one mark.
  const place = await host.evaluate(`(() => {
    const mid = (el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; };
    const flip = document.querySelector('#logo > .flip'), word = document.querySelector('#logo .word');
    return { offset: Math.abs(mid(word) - mid(document.querySelector('.tb .ttl'))),
      oneRow: Math.round(flip.getBoundingClientRect().height) === Math.round(word.getBoundingClientRect().height) };
  })()`);
  assert.ok(place.offset <= 1, `logo ${place.offset} px off the title's middle`);
  assert.equal(place.oneRow, true);
  const logo = await host.evaluate(`(() => { const r = document.querySelector('#logo').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await host.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: logo.x, y: logo.y });
  const shown = `(() => {
    const seen = (el) => { const cs = getComputedStyle(el), r = el.getBoundingClientRect(); return cs.display !== 'none' && cs.visibility !== 'hidden' && Number(cs.opacity) > 0 && r.width > 0; };
    return { marks: [...document.querySelectorAll('#logo .mark')].filter(seen).length, word: seen(document.querySelector('#logo .word')) };
  })()`;
  // At the end of the turn the word is hidden and the mark shows.
  const turned = await waitFor(async () => { const v = await host.evaluate(shown); return !v.word && v; }, { what: 'the logo turned' });
  assert.equal(turned.marks, 1);
  await host.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: 5, y: 400 });
  await waitFor(async () => (await host.evaluate(shown)).word, { what: 'the logo turned back' });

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

test('a second channel made by page script runs nothing, and the page keeps its bridge', async () => {
  clearLog();
  const r = await host.evaluate(`(() => {
    const out = {};
    const call = (url) => ['f'.repeat(32), 7, 'plugin:opener.openUrl', JSON.stringify({ url })];
    try {
      new QWebChannel(qt.webChannelTransport, (ch) => { ch.objects.qrnBridge.invoke(...call('https://example.org/rogue-channel')); });
      out.channel = 'made';
    } catch { out.channel = 'refused'; }
    try {
      qt.webChannelTransport.send(JSON.stringify({ type: 6, object: 'qrnBridge', method: 'invoke', args: call('https://example.org/rogue-raw'), id: 900 }));
      out.raw = 'sent';
    } catch { out.raw = 'refused'; }
    const t = qt.webChannelTransport, before = t.onmessage;
    t.onmessage = () => {};
    window.qt = { webChannelTransport: { send() {}, onmessage() {} } };
    out.kept = window.qt.webChannelTransport === t && t.onmessage === before;
    return out;
  })()`);
  assert.deepEqual(r, { channel: 'refused', raw: 'refused', kept: true });
  // The page's own calls are still answered, and only they reach the opener.
  assert.deepEqual(await invoke('plugin:app.name'), { ok: 'Quarnelo' });
  assert.deepEqual(await invoke('plugin:opener.openUrl', { url: 'https://example.org/after' }), { ok: null });
  assert.deepEqual(await waitOpened(1), [['https://example.org/after']]);
});

test('the host runs no call it cannot give to the current document', async () => {
  // A script that gets at the transport before the bridge does (only the test can)
  // records the bridge's messages and sends its own.
  const { identifier } = await host.client.Page.addScriptToEvaluateOnNewDocument({ source: `(() => {
    const t = qt.webChannelTransport, send = t.send;
    window.__sent = [];
    window.__send = (m) => send.call(t, m);
    t.send = (m) => { window.__sent.push(m); send.call(t, m); };
  })()` });
  await host.client.Page.reload();
  await host.waitForStudio();
  await host.client.Page.removeScriptToEvaluateOnNewDocument({ identifier });
  assert.deepEqual(await invoke('plugin:app.name'), { ok: 'Quarnelo' });
  clearLog();
  const sent = await host.evaluate(`(() => {
    const m = window.__sent.map((s) => JSON.parse(s)).find((m) => m.args && m.args[2] === 'plugin:app.name');
    const rogue = (doc, url, id) => JSON.stringify({ ...m, id, args: [doc, 9000 + id, 'plugin:opener.openUrl', JSON.stringify({ url })] });
    // A made-up document token, and none at all.
    window.__send(rogue('0'.repeat(32), 'https://example.org/made-up', 901));
    window.__send(rogue('', 'https://example.org/no-token', 902));
    return m.args[0].length;
  })()`);
  assert.equal(sent, 32);
  assert.deepEqual(await invoke('plugin:opener.openUrl', { url: 'https://example.org/own' }), { ok: null });
  assert.deepEqual(await waitOpened(1), [['https://example.org/own']]);
});
