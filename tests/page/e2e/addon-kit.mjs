// Loads the desktop add-on script into headless chromium behind a stub command
// bridge that records every call and answers from a table the test sets.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { serve, launch } from './harness.mjs';

export const DH = 'https://relay.example.test/svc';
export const SITE = 'https://www.zelvora.de/';
export const OPEN_URL = 'plugin:opener.openUrl';
// Not the system the tests run on: the name must come from the build.
export const PLATFORM = 'Testsystem';

const SOURCE = readFileSync(fileURLToPath(new URL('../../../src/main/addon/desktop.js', import.meta.url)), 'utf8');
export const ADDON = SOURCE.replace("'__QRN_DH__'", JSON.stringify(DH)).replace("'__QRN_SITE__'", JSON.stringify(SITE))
  .replace("'__QRN_PLATFORM__'", JSON.stringify(PLATFORM));

// Runs before the add-on: a bridge that records calls. window.__answer(name, args)
// gives the answer (a value resolves, {reject: text} rejects); default null.
const STUB = `(() => {
  window.__calls = [];
  window.__opened = [];
  const realOpen = window.open;
  window.open = function (...a) { window.__opened.push(a); return { fake: true }; };
  window.__qrnIpc = { invoke(name, args) {
    window.__calls.push([name, JSON.parse(JSON.stringify(args))]);
    const a = window.__answer ? window.__answer(name, args) : null;
    return a && a.reject !== undefined ? Promise.reject(a.reject) : Promise.resolve(a);
  } };
})();`;

// One browser per test file; each page gets a context of its own.
let browser = null;
export async function closeBrowser() {
  const b = await browser;
  browser = null;
  await b?.close();
}

/**
 * Opens `html` (served at /t/index.html) with the stub bridge and the add-on.
 * Outside addresses are answered with 204 so that nothing leaves the machine.
 */
export async function openAddonPage(html, { routes = {}, bridge = true } = {}) {
  const server = await serve({ '/t/index.html': { type: 'text/html; charset=utf-8', body: html }, ...routes });
  browser ||= launch();
  const context = await (await browser).newContext({ viewport: { width: 1280, height: 800 } });
  await context.route((url) => !/^localhost$/.test(url.hostname) && /^https?:$/.test(url.protocol),
    (route) => route.fulfill({ status: 204, body: '' }));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (bridge) await page.addInitScript(STUB);
  await page.addInitScript(ADDON);
  await page.goto(`${server.url}/t/index.html`);
  return {
    page, server, errors, origin: server.url,
    calls: () => page.evaluate(() => window.__calls),
    reset: () => page.evaluate(() => { window.__calls.length = 0; window.__opened.length = 0; }),
    close: async () => { await context.close(); await server.close(); },
  };
}
