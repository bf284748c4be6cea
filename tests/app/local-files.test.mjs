// The studio's own origin reads no local file, and nothing sends the window or one
// of its frames to a local address: the user's files reach the page only through
// the choosers and drops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, waitFor, OWN_ORIGIN } from './harness.mjs';

let host;
const events = [];

before(async () => {
  host = await startHost();
  await host.waitForStudio();
  const c = host.client;
  await c.Network.enable();
  for (const name of ['Page.frameNavigated', 'Page.frameClearedScheduledNavigation', 'Network.requestWillBeSent']) {
    c.on(name, (p) => {
      // Requests of documents only: the fetch test's own requests are no navigations.
      if (name === 'Network.requestWillBeSent' && p.type !== 'Document') return;
      events.push({ name, url: p.frame?.url ?? p.request?.url ?? p.url, frameId: p.frameId ?? p.frame?.id });
    });
  }
});

after(async () => {
  await host?.close();
});

const localLoads = () => events.filter((e) => e.url?.startsWith('file:'));

test('fetch and XHR of local addresses fail', async () => {
  const r = await host.evaluate(`(async () => {
    const out = {};
    for (const u of ['file:///etc/passwd', 'file:///root/', 'file://localhost/etc/hostname']) {
      out[u] = await fetch(u).then((r) => r.text().then((t) => 'read ' + t.length), (e) => 'failed');
    }
    try {
      const x = new XMLHttpRequest();
      x.open('GET', 'file:///etc/passwd', false);
      x.send();
      out.syncXhr = 'read ' + x.responseText.length;
    } catch { out.syncXhr = 'failed'; }
    out.asyncXhr = await new Promise((res) => {
      const x = new XMLHttpRequest();
      x.open('GET', 'file:///etc/passwd');
      x.onload = () => res('read ' + x.responseText.length);
      x.onerror = () => res('failed');
      x.send();
    });
    return out;
  })()`);
  for (const [what, result] of Object.entries(r)) assert.equal(result, 'failed', what);
});

test('script, link, form and meta refresh never take the window to a local file', async () => {
  const starters = {
    script: "location.href = 'file:///etc/passwd'",
    link: "const a = document.createElement('a'); a.href = 'file:///etc/hostname'; document.body.append(a); a.click(); a.remove()",
    form: "const f = document.createElement('form'); f.action = 'file:///etc/'; f.method = 'get'; document.body.append(f); f.submit(); f.remove()",
    'meta refresh': "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=file:///etc/passwd'; document.head.append(m)",
  };
  for (const [what, js] of Object.entries(starters)) {
    const from = events.length;
    await host.evaluate(`(() => { ${js}; return true; })()`);
    // The engine clears every scheduled navigation once it is done with it; a load
    // of the file would have started before that.
    await waitFor(() => events.slice(from).some((e) => e.name === 'Page.frameClearedScheduledNavigation'),
      { what: `the ${what} navigation to end` });
    assert.deepEqual(localLoads(), [], what);
    assert.equal(await host.evaluate('location.origin + location.pathname'), `${OWN_ORIGIN}/quarnelo/index.html`, what);
  }
});

test('a subframe never shows a local file', async () => {
  const from = events.length;
  await host.evaluate(`(() => {
    const f = document.createElement('iframe');
    f.id = 'localFrame';
    f.src = 'file:///etc/passwd';
    document.body.append(f);
    // A frame of the own origin, started after it: its document must arrive.
    const g = document.createElement('iframe');
    g.id = 'ownFrame';
    g.src = URL.createObjectURL(new Blob(['<p id="ok">ok</p>'], { type: 'text/html' }));
    document.body.append(g);
    return true;
  })()`);
  await waitFor(() => events.slice(from).some((e) => e.name === 'Page.frameNavigated' && e.url?.startsWith('blob:')),
    { what: 'the own frame' });
  await waitFor(() => host.evaluate("document.getElementById('ownFrame').contentDocument?.getElementById('ok') !== null"),
    { what: 'the own frame document' });
  assert.deepEqual(localLoads(), []);
  const shown = await host.evaluate(`(() => {
    const w = document.getElementById('localFrame').contentWindow;
    try { return w.location.href + ' ' + w.document.body.innerText.length; } catch { return 'other origin'; }
  })()`);
  assert.match(shown, /^about:blank/);
});
