import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openAddonPage, closeBrowser, DH } from './addon-kit.mjs';

let s;
before(async () => {
  s = await openAddonPage('<!doctype html><body>relay</body>', {
    routes: { '/t/api/x': { type: 'text/plain', body: 'own origin' }, '/api': { type: 'text/plain', body: 'plain api' } },
  });
});
after(async () => { await s?.close(); await closeBrowser(); });

// Runs `body` (a function source) in the page with the relay answering `answer`;
// returns what it returns plus the recorded bridge calls.
async function inPage(fn, answer = { status: 200, headers: {}, body: '' }) {
  return s.page.evaluate(async ([src, answer]) => {
    window.__calls.length = 0;
    window.__answer = (name) => (name === 'dh_fetch' ? answer : null);
    let result;
    try {
      result = await (0, eval)(`(${src})`)();
    } catch (e) {
      result = { threw: typeof e === 'string' ? `string:${e}` : `${e.name}:${e.message}` };
    }
    return { result, calls: window.__calls };
  }, [fn.toString(), answer]);
}

test('which fetches are relayed, and the request record they make', async () => {
  const rows = [
    // [call, expected RelayRequest or null when the page's own fetch runs]
    ["fetch('/api/x?q=1&r=2#frag')", { url: `${DH}/api/x?q=1&r=2`, method: 'GET', body: null, headers: {} }],
    ["fetch('/api/x?')", { url: `${DH}/api/x`, method: 'GET', body: null, headers: {} }],
    ["fetch('/.netlify/functions/f')", { url: `${DH}/.netlify/functions/f`, method: 'GET', body: null, headers: {} }],
    ["fetch(location.origin + '/api/abs')", { url: `${DH}/api/abs`, method: 'GET', body: null, headers: {} }],
    ["fetch(new URL('/api/u', location.href))", { url: `${DH}/api/u`, method: 'GET', body: null, headers: {} }],
    ["fetch('/api/p', { method: 'post', body: 'a=1', headers: [['X-B', '2'], ['a-h', '1']] })",
      { url: `${DH}/api/p`, method: 'POST', body: 'a=1', headers: { 'a-h': '1', 'x-b': '2' } }],
    ["fetch('/api/h', { headers: { Accept: 'x', accept: 'y' } })",
      { url: `${DH}/api/h`, method: 'GET', body: null, headers: { accept: 'x, y' } }],
    ["fetch('/api/h', { headers: [['bad name', 'x']] })", { url: `${DH}/api/h`, method: 'GET', body: null, headers: {} }],
    ["fetch(new Request('/api/r', { method: 'delete', headers: { 'X-Q': '1' } }))",
      { url: `${DH}/api/r`, method: 'DELETE', body: null, headers: {} }],
    ["fetch(new Request('/api/r', { method: 'PUT' }), { method: 'patch' })",
      { url: `${DH}/api/r`, method: 'PATCH', body: null, headers: {} }],
    ["fetch('/api/s', { signal: AbortSignal.abort(), credentials: 'omit', cache: 'no-store', mode: 'cors', redirect: 'error' })",
      { url: `${DH}/api/s`, method: 'GET', body: null, headers: {} }],
    ["fetch('api/x')", null],  // relative to /t/: not a service path
    ["fetch('/api')", null],
    ["fetch('/API/x')", null],
    ["fetch('/x/api/y')", null],
    ["fetch(location.origin.replace('localhost', '127.0.0.1') + '/api/x').catch(() => 0)", null],
    ["fetch('/api/m', { method: 5 }).catch(() => 0)", null],  // a method that is not text
  ];
  for (const [call, relayed] of rows) {
    const r = await inPage(`async () => { await ${call}; }`);
    assert.deepEqual(r.calls, relayed ? [['dh_fetch', relayed]] : [], call);
  }
});

test('bodies that are not text are refused instead of being dropped', async () => {
  const rows = [
    "fetch('/api/b', { method: 'POST', body: new FormData() })",
    "fetch('/api/b', { method: 'POST', body: new Uint8Array([1, 2]) })",
    "fetch('/api/b', { method: 'POST', body: new ArrayBuffer(4) })",
    "fetch('/api/b', { method: 'POST', body: new Blob(['x']) })",
    "fetch('/api/b', { method: 'POST', body: new URLSearchParams('a=1') })",
    "fetch(new Request('/api/b', { method: 'POST', body: 'in the request' }))",
  ];
  for (const call of rows) {
    const r = await inPage(`async () => ${call}`);
    assert.match(r.result.threw, /^TypeError:.*nur Text/, call);
    assert.deepEqual(r.calls, [], call);
  }
  // A text body in the options wins over the request's own.
  const r = await inPage("async () => { await fetch(new Request('/api/b', { method: 'POST', body: 'x' }), { body: 'y' }); }");
  assert.equal(r.calls[0][1].body, 'y');
});

test('answers become responses', async () => {
  const bytes = 'h\u00e4llo \u0000\u00ff';  // Latin-1 text: each character one byte
  const b64 = Buffer.from(bytes, 'latin1').toString('base64');
  const read = `async () => {
    const r = await fetch('/api/a');
    const buf = new Uint8Array(await r.arrayBuffer());
    return { status: r.status, statusText: r.statusText, url: r.url, redirected: r.redirected,
             type: r.headers.get('content-type'), x: r.headers.get('x-y'), bytes: Array.from(buf), body: r.body === null };
  }`;
  let r = await inPage(read, { status: 201, headers: { 'content-type': 'text/plain', 'x-y': 'z' }, body: b64 });
  assert.deepEqual(r.result, {
    status: 201, statusText: '', url: '', redirected: false, type: 'text/plain', x: 'z',
    bytes: Array.from(Buffer.from(bytes, 'latin1')), body: false,
  });
  for (const status of [404, 500]) {
    r = await inPage(read, { status, headers: {}, body: Buffer.from('err').toString('base64') });
    assert.equal(r.result.status, status);
  }
  for (const status of [204, 205, 304]) {
    r = await inPage(read, { status, headers: {}, body: '' });
    assert.equal(r.result.status, status);
    assert.equal(r.result.body, true, `status ${status} has no body`);
  }
});

test('failures of the relay reach the page as they are', async () => {
  const call = "async () => { await fetch('/api/f'); return 'resolved'; }";
  let r = await inPage(call, { reject: 'URL außerhalb des Dienstes' });
  assert.deepEqual(r.result, { threw: 'string:URL außerhalb des Dienstes' });
  r = await inPage(call, { status: 200, headers: {}, body: '@@not base64@@' });
  assert.match(r.result.threw, /^InvalidCharacterError/);
  for (const status of [100, 199, 600]) {
    r = await inPage(call, { status, headers: {}, body: '' });
    assert.match(r.result.threw, /^RangeError/, `status ${status}`);
  }
});

test('overlapping relayed requests settle independently', async () => {
  const r = await s.page.evaluate(async () => {
    window.__calls.length = 0;
    const waiting = [];
    window.__answer = null;
    const saved = window.__qrnIpc.invoke;
    window.__qrnIpc.invoke = (name, args) => new Promise((ok) => waiting.push({ args, ok }));
    const a = fetch('/api/one').then((x) => x.text());
    const b = fetch('/api/two').then((x) => x.text());
    await new Promise((ok) => setTimeout(ok, 10));
    waiting[1].ok({ status: 200, headers: {}, body: btoa('two') });
    const second = await b;
    waiting[0].ok({ status: 200, headers: {}, body: btoa('one') });
    const first = await a;
    window.__qrnIpc.invoke = saved;
    return [first, second, waiting.map((w) => w.args.url.split('/').pop())];
  });
  assert.deepEqual(r, ['one', 'two', ['one', 'two']]);
});

test('without the bridge the page fetch runs unchanged', async () => {
  const r = await s.page.evaluate(async () => {
    const saved = window.__qrnIpc;
    window.__qrnIpc = undefined;
    const text = await (await fetch('/t/api/x')).text();
    const plain = await (await fetch('/api/x')).status;
    window.__qrnIpc = saved;
    return [text, plain];
  });
  assert.deepEqual(r, ['own origin', 404]);
});
