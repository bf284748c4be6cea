// The relay through the real host: a page fetch of a service path travels through
// the add-on script, the command bridge, the router and the exchange to a loopback
// HTTPS server, and comes back with that server's status, headers and body.
// Runs the relay test build (scripts/build-relay-test.sh), whose service base URL
// points at the loopback server and which has the test CA built in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';
import { startRelayService, cfg } from './relay-service.mjs';

const PREFIX = new URL(cfg.base).pathname.replace(/\/$/, '');  // the padding path of the base URL
const seen = [];
let service, host;

before(async () => {
  service = await startRelayService((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const path = req.url.slice(PREFIX.length);
      if (path.startsWith('/api/x')) {
        res.writeHead(201, [
          'Content-Type', 'application/json; charset=utf-8',
          'X-Test', '  eins  ',
          'X-Umlaut', 'gr\u00fc\u00df',
          'Set-Cookie', 'a=1', 'Set-Cookie', 'b=2',
        ]);
        res.end(JSON.stringify({ ok: true, echo: body, text: 'Grüße' }));
      } else if (path === '/.netlify/functions/gz') {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': 'gzip' });
        res.end(gzipSync('gepackt '.repeat(100)));
      } else if (path === '/api/missing') {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('fehlt');
      } else {
        res.writeHead(204);
        res.end();
      }
    });
  });
  ({ host } = service);
});

after(async () => {
  await service?.close();
});

test('a service fetch comes back with the server\'s status, headers and body', async () => {
  const r = await host.evaluate(`(async () => {
    const r = await fetch('/api/x?q=1&w=zwei', { method: 'post', body: 'hallo welt', headers: { 'X-Page': 'p1' } });
    return { status: r.status, type: r.headers.get('content-type'), test: r.headers.get('x-test'),
             umlaut: r.headers.get('x-umlaut'), json: await r.json() };
  })()`);
  assert.deepEqual(r, {
    status: 201,
    type: 'application/json; charset=utf-8',
    test: 'eins',
    umlaut: null,  // a value that is not plain ASCII text is left out
    json: { ok: true, echo: 'hallo welt', text: 'Grüße' },
  });
  const req = seen.at(-1);
  assert.equal(req.method, 'POST');
  assert.equal(req.url, `${PREFIX}/api/x?q=1&w=zwei`);
  assert.equal(req.body, 'hallo welt');
  assert.equal(req.headers['x-page'], 'p1');
  assert.equal(req.headers.host, `127.0.0.1:${cfg.port}`);
  assert.match(req.headers['user-agent'], /^Quarnelo\//);
});

test('gzip, error statuses and empty answers', async () => {
  const r = await host.evaluate(`(async () => {
    const gz = await fetch('/.netlify/functions/gz');
    const missing = await fetch('/api/missing');
    const empty = await fetch('/api/other', { method: 'DELETE' });
    return { gz: [gz.status, gz.headers.get('content-encoding'), (await gz.text()).length],
             missing: [missing.status, missing.ok, await missing.text()],
             empty: [empty.status, await empty.text()] };
  })()`);
  assert.deepEqual(r, {
    gz: [200, null, 800],
    missing: [404, false, 'fehlt'],
    empty: [204, ''],
  });
});

test('command errors reach the page as rejection texts', async () => {
  const r = await host.evaluate(`(async () => {
    const texts = [];
    for (const [name, args] of [
      ['DH_FETCH', { url: 'x', method: 'GET' }],
      ['dh_fetch ', { url: 'x', method: 'GET' }],
      ['dh_fetch', { method: 'GET' }],
      ['dh_fetch', { url: 5, method: 'GET' }],
      ['dh_fetch', { url: 'https://example.org/api/x', method: 'GET' }],
      ['dh_fetch', { url: ${JSON.stringify(cfg.base)} + 'api/x', method: 'GET /x HTTP/1.1' }],
    ]) {
      try { await window.__qrnIpc.invoke(name, args); texts.push('resolved'); }
      catch (e) { texts.push(String(e)); }
    }
    return texts;
  })()`);
  assert.deepEqual(r, [
    'Command DH_FETCH not found',
    'Command dh_fetch  not found',
    'invalid args `url` for command `dh_fetch`: command dh_fetch missing required key url',
    'invalid args `url` for command `dh_fetch`: invalid type: integer `5`, expected a string',
    'nicht erlaubt',
    'ungültige Anfrage: die Methode ist kein HTTP-Token',
  ]);
});
