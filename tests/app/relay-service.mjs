// The relay test build (scripts/build-relay-test.sh) and its loopback HTTPS service:
// the service listens on a free port and the build takes the service's address from
// QRN_RELAY_TEST_BASE when it starts; it has the test CA built in.
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const DIR = join(ROOT, process.env.RELAY_BUILD_DIR || 'build-relay');
const CONFIG = join(DIR, 'relay-test.json');
if (!existsSync(CONFIG) || !existsSync(join(DIR, 'quarnelo'))) {
  throw new Error('relay test build missing: run scripts/build-relay-test.sh first');
}
export const cfg = JSON.parse(readFileSync(CONFIG, 'utf8'));
// The harness picks its program when it is first imported.
process.env.QRN_BIN = join(DIR, 'quarnelo');
export const harness = await import('./harness.mjs');

/** The service base URL for a loopback port: 46 characters, padded in its path like the shipped one. */
export function serviceBase(port) {
  const prefix = `https://127.0.0.1:${port}/`;
  return `${prefix}${'quarnelo-relay-test-'.padEnd(60, 'x').slice(0, 46 - prefix.length - 1)}/`;
}

/**
 * Starts the loopback service with `handler` on a free port, then the test build on
 * the studio page. Returns { server, host, base, port, close }.
 */
export async function startRelayService(handler) {
  const server = createServer({ key: readFileSync(cfg.key), cert: readFileSync(cfg.cert) }, handler);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const base = serviceBase(port);
  let host;
  try {
    host = await harness.startHost({ env: { QRN_RELAY_TEST_BASE: base } });
    await host.waitForStudio();
  } catch (e) {
    await host?.close();
    await new Promise((r) => server.close(r));
    throw e;
  }
  return {
    server, host, base, port,
    close: async () => {
      await host.close();
      await new Promise((r) => server.close(r));
    },
  };
}
