// A bare test page that carries the renderer alone, served beside the built studio.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { serve, launch } from './harness.mjs';

let script = null;

export async function openGLPage({ initScript } = {}) {
  if (!script) {
    const r = await build({
      entryPoints: [fileURLToPath(new URL('./fixtures/gl-entry.js', import.meta.url))],
      bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
    });
    script = r.outputFiles[0].text;
  }
  const html = `<!doctype html><meta charset="utf-8"><body><canvas id="gl"></canvas><script>${script.replace(/<\/script/gi, '<\\/script')}</script>`;
  const server = await serve({ '/gl.html': { type: 'text/html', body: html } });
  const browser = await launch();
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${server.url}/gl.html`);
  await page.waitForFunction(() => window.T);
  return { page, errors, close: async () => { await browser.close(); await server.close(); } };
}
