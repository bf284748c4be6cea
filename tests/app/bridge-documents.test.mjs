// Answers of the command bridge belong to the document that asked: an answer that
// arrives after its document was replaced is not delivered to the new one. Runs the
// relay test build (scripts/build-relay-test.sh), whose service is a loopback server
// that here holds its answers back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelayService, harness, cfg } from './relay-service.mjs';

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
  await host.client.Page.reload();
  await host.waitForStudio();
  // Record every message the new document's bridge receives, and ask again: its
  // call gets the same call number the old one had.
  await host.evaluate(`(() => {
    window.__raw = [];
    const t = qt.webChannelTransport, inner = t.onmessage;
    t.onmessage = (m) => { window.__raw.push(typeof m.data === 'string' ? m.data : JSON.stringify(m.data)); inner(m); };
    window.__new = fetch('/api/new').then((r) => r.text());
    return true;
  })()`);
  const text = await host.evaluate('window.__new');
  assert.equal(text, 'late answer for ' + new URL(cfg.base).pathname.replace(/\/$/, '') + '/api/new');
  const raw = await host.evaluate('window.__raw.filter((m) => m.includes("late answer") || m.includes("bGF0ZSBhbnN3ZXI"))');
  // Exactly one answer reached the new document: its own.
  assert.equal(raw.length, 1, raw.join('\n'));
  assert.equal(arrived.length, 2);
});
