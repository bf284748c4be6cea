// The relay through the real host: a page fetch of a service path travels through
// the add-on script, the command bridge, the router and the exchange to a loopback
// HTTPS server, and comes back with that server's status, headers and body.
// Runs the relay test build (scripts/build-relay-test.sh), whose service base URL
// points at the loopback server and which has the test CA built in.
import { test, before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { gzipSync, deflateSync, brotliCompressSync } from 'node:zlib';
import { startRelayService, harness, cfg } from './relay-service.mjs';

const seen = [];
let trickling = 0;
let service, host, PREFIX;  // PREFIX: the padding path of the run's base URL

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
      } else if (path === '/api/deflate' || path === '/api/br') {
        // Encodings the relay never asks for, sent anyway.
        const text = 'unverlangt '.repeat(100);
        const br = path === '/api/br';
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': br ? 'br' : 'deflate' });
        res.end(br ? brotliCompressSync(text) : deflateSync(text));
      } else if (path === '/api/bighead') {
        res.writeHead(200, { 'X-Big': 'h'.repeat(1 << 20) });
        res.end('x');
      } else if (path === '/api/trickle') {
        // One byte every half second, for as long as the connection lasts.
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '100000' });
        trickling++;
        const timer = setInterval(() => res.write('t'), 500);
        res.on('close', () => { clearInterval(timer); trickling--; });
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
  PREFIX = new URL(service.base).pathname.replace(/\/$/, '');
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
  assert.equal(req.headers.host, `127.0.0.1:${service.port}`);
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
      ['dh_fetch', { url: ${JSON.stringify(service.base)} + 'api/x', method: 'GET /x HTTP/1.1' }],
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

test('answers in unasked encodings arrive decoded and without their labels', async () => {
  const r = await host.evaluate(`(async () => {
    const out = {};
    for (const p of ['/api/deflate', '/api/br']) {
      const a = await fetch(p);
      out[p] = [a.status, a.headers.get('content-encoding'), a.headers.get('content-length'), await a.text()];
    }
    return out;
  })()`);
  const text = 'unverlangt '.repeat(100);
  assert.deepEqual(r, { '/api/deflate': [200, null, null, text], '/api/br': [200, null, null, text] });
  assert.equal(seen.at(-1).headers['accept-encoding'], 'gzip');
});

test('what cannot be relayed is named in the rejection text', async () => {
  const r = await host.evaluate(`(async () => {
    const texts = [];
    for (const [path, init] of [
      ['/api/x', { method: 'POST', body: 'a\\ud800b' }],
      ['/api/x', { headers: { 'X-Big': 'v'.repeat(1 << 20) } }],
      ['/api/x?' + 'q'.repeat(9 << 20), {}],
      ['/api/bighead', {}],
    ]) {
      try { await fetch(path, init); texts.push('resolved'); }
      catch (e) { texts.push(String(e)); }
    }
    return texts;
  })()`);
  const rule = '; Adresse und Header dürfen zusammen höchstens 127 KiB lang sein';
  assert.equal(r[0], 'ungültige Anfrage: ein Text enthält eine halbe UTF-16-Ersatzfolge (U+D800 ohne ihr Gegenstück), '
    + 'die sich nicht als UTF-8 senden lässt');
  assert.equal(r[1], 'ungültige Anfrage: der Header x-big ist 1 MiB lang' + rule);
  assert.match(r[2], new RegExp(`^ungültige Anfrage: die Adresse ist [0-9]+ Bytes lang${rule}$`));
  assert.equal(r[3], 'Der Kopf der Antwort des Dienstes ist zu groß (100 KiB je Header, 300 KiB zusammen); '
    + 'die Antwort wurde verworfen');
});

test('sixteen trickling calls do not hold back a healthy one', async () => {
  await host.evaluate(`window.__slow = Array.from({ length: 16 }, () => fetch('/api/trickle').then(
    (r) => r.text(), (e) => String(e))); true`);
  await harness.waitFor(() => trickling === 16, { what: 'sixteen trickling answers' });
  const r = await host.evaluate(`(async () => {
    const t0 = performance.now();
    const a = await fetch('/api/missing');
    return [a.status, await a.text(), performance.now() - t0];
  })()`);
  assert.deepEqual(r.slice(0, 2), [404, 'fehlt']);
  assert.ok(r[2] < 1000, `healthy call took ${r[2]} ms`);
  assert.equal(trickling, 16);
});

test('a certificate the relay refuses is named in German', async () => {
  // The service shows a certificate that signs itself for a moment.
  const dir = mkdtempSync(join(tmpdir(), 'qrn-self-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(dir, 'self.key'), '-out', join(dir, 'self.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    service.server.setSecureContext({ key: readFileSync(join(dir, 'self.key')), cert: readFileSync(join(dir, 'self.pem')) });
    const r = await host.evaluate(`fetch('/api/missing').then((a) => 'resolved ' + a.status, (e) => String(e))`);
    assert.equal(r, 'Das Zertifikat des Dienstes wurde nicht anerkannt: es ist selbst signiert; '
      + 'die Verbindung wurde abgebrochen');
  } finally {
    service.server.setSecureContext({ key: readFileSync(cfg.key), cert: readFileSync(cfg.cert) });
    rmSync(dir, { recursive: true, force: true });
  }
  const again = await host.evaluate(`fetch('/api/missing').then((a) => a.status)`);
  assert.equal(again, 404);
});
