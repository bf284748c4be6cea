// Answers of the command bridge belong to the document that asked: an answer that
// arrives after its document was replaced is not delivered to the new one. Runs the
// relay test build (scripts/build-relay-test.sh), whose service is a loopback server
// that here holds its answers back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelayService, harness } from './relay-service.mjs';

const { waitFor } = harness;
let service, host;
const arrived = [];
// The old document's answer is held until the new document has asked; the new one's
// until the relay has read the old answer whole and let go of its connection. So the
// old answer reaches the host while the new document listens, and before its own.
const held = {};
let oldRead = null;

before(async () => {
  service = await startRelayService((req, res) => {
    const name = req.url.split('/').pop();
    arrived.push(req.url);
    const answer = (r) => {
      r.writeHead(200, { 'Content-Type': 'text/plain', Connection: 'close' });
      r.end(`late answer for ${held[name === 'old' ? 'oldUrl' : 'newUrl']}`);
    };
    if (name === 'old') {
      held.oldUrl = req.url;
      held.old = () => answer(res);
      oldRead = new Promise((r) => req.socket.once('close', r));
    } else {
      held.newUrl = req.url;
      held.old();
      oldRead.then(() => answer(res));
    }
  });
  ({ host } = service);
});

after(async () => {
  await service?.close();
});

test('an answer for a replaced document is dropped; the new document gets its own', async () => {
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
  const text = await host.evaluate('window.__new');
  assert.equal(text, 'late answer for ' + new URL(service.base).pathname.replace(/\/$/, '') + '/api/new');
  const raw = await host.evaluate('window.__raw.filter((m) => m.includes("late answer") || m.includes("bGF0ZSBhbnN3ZXI"))');
  // Exactly one answer reached the new document: its own.
  assert.equal(raw.length, 1, raw.join('\n'));
  assert.equal(arrived.length, 2);
});
