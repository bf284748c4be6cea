// Answers of the command bridge belong to the document that asked: an answer that
// arrives after its document was replaced is not delivered to the new one. Runs the
// relay test build (scripts/build-relay-test.sh), whose service is a loopback server
// that here answers late.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelayService, harness } from './relay-service.mjs';

const { sleep, waitFor } = harness;
const DELAY = 3000;
let service, host;
const arrived = [];
const sent = {};

before(async () => {
  service = await startRelayService((req, res) => {
    arrived.push(req.url);
    setTimeout(() => {
      sent[req.url.split('/').pop()] = Date.now();
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(`late answer for ${req.url}`);
    }, DELAY);
  });
  ({ host } = service);
});

after(async () => {
  await service?.close();
});

test('an answer for a replaced document is dropped; the new document gets its own', async () => {
  // The old document asks; its answer comes DELAY ms later.
  await host.evaluate("window.__old = fetch('/api/old'); true");
  await waitFor(() => arrived.length === 1, { what: 'the first request at the server' });
  // Record every message the new document's bridge receives. The bridge keeps the
  // engine's transport to itself, so the recorder wraps the channel it makes.
  const { identifier } = await host.client.Page.addScriptToEvaluateOnNewDocument({ source: `(() => {
    window.__raw = [];
    let Real;
    Object.defineProperty(window, 'QWebChannel', {
      configurable: true,
      set: (v) => { Real = v; },
      get: () => Real && function (transport, ready) {
        const seen = {
          send: (m) => transport.send(m),
          set onmessage(h) {
            transport.onmessage = (m) => { window.__raw.push(typeof m.data === 'string' ? m.data : JSON.stringify(m.data)); h(m); };
          },
        };
        return new Real(seen, ready);
      },
    });
  })()` });
  await host.client.Page.reload();
  await host.waitForStudio();
  await host.client.Page.removeScriptToEvaluateOnNewDocument({ identifier });
  // Ask again: the new document's call gets the same call number the old one had.
  await host.evaluate("window.__new = fetch('/api/new').then((r) => r.text()); true");
  const wrapped = Date.now();
  const text = await host.evaluate('window.__new');
  assert.equal(text, 'late answer for ' + new URL(service.base).pathname.replace(/\/$/, '') + '/api/new');
  await sleep(500);
  const raw = await host.evaluate('window.__raw.filter((m) => m.includes("late answer") || m.includes("bGF0ZSBhbnN3ZXI"))');
  assert.ok(wrapped < sent.old, 'the new document listened before the old answer was sent');
  // Exactly one answer reached the new document: its own.
  assert.equal(raw.length, 1, raw.join('\n'));
  assert.equal(arrived.length, 2);
});
