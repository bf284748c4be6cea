// Bare test pages that carry a few page modules alone (a test entry bundled by
// esbuild), served beside the built studio.
import { build } from 'esbuild';
import { genFiles } from '../../../page/build.mjs';
import { fileURLToPath } from 'node:url';
import { serve, launch } from './harness.mjs';

const scripts = new Map();

async function bundleEntry(entry) {
  if (!scripts.has(entry)) {
    const r = await build({
      plugins: [genFiles],
      entryPoints: [fileURLToPath(new URL(`./fixtures/${entry}`, import.meta.url))],
      bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
    });
    scripts.set(entry, r.outputFiles[0].text);
  }
  return scripts.get(entry);
}

/**
 * Opens /bare.html with `body` markup and the bundled fixtures/`entry`; waits for
 * the entry to set window.T. extraRoutes are served beside it (path → {type, body}).
 */
export async function openBarePage({ entry, body = '', initScript, extraRoutes = {} }) {
  const script = await bundleEntry(entry);
  const html = `<!doctype html><meta charset="utf-8"><body>${body}<script>${script.replace(/<\/script/gi, '<\\/script')}</script>`;
  const server = await serve({ ...extraRoutes, '/bare.html': { type: 'text/html', body: html } });
  const browser = await launch();
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${server.url}/bare.html`);
  await page.waitForFunction(() => window.T);
  return { page, errors, url: server.url, close: async () => { await browser.close(); await server.close(); } };
}

/** The renderer alone on a bare canvas. */
export const openGLPage = ({ initScript } = {}) =>
  openBarePage({ entry: 'gl-entry.js', body: '<canvas id="gl"></canvas>', initScript });
