// The relay test build (scripts/build-relay-test.sh) and its loopback HTTPS service:
// the build's service base URL points at that service and it has the test CA built in.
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

/** Starts the loopback service with `handler`, then the test build on the studio page. */
export async function startRelayService(handler) {
  const server = createServer({ key: readFileSync(cfg.key), cert: readFileSync(cfg.cert) }, handler);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(cfg.port, '127.0.0.1', resolve);
  });
  let host;
  try {
    host = await harness.startHost();
    await host.waitForStudio();
  } catch (e) {
    await host?.close();
    await new Promise((r) => server.close(r));
    throw e;
  }
  return {
    server, host,
    close: async () => {
      await host.close();
      await new Promise((r) => server.close(r));
    },
  };
}
