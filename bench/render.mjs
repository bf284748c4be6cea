// Time per rendered 1920 × 1080 preview frame against a pass-through shader on the same
// canvas in the same run, and the look-card refresh time.
// Run by hand: node bench/render.mjs [frames]   (CHROMIUM=… to pick the browser)
import { build } from 'esbuild';
import { genFiles } from '../page/build.mjs';
import { fileURLToPath } from 'node:url';
import { serve, launch } from '../tests/page/e2e/harness.mjs';

const frames = Number(process.argv[2]) || 20;
const r = await build({
  plugins: [genFiles],
  entryPoints: [fileURLToPath(new URL('./render-entry.js', import.meta.url))],
  bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
});
const html = '<!doctype html><meta charset="utf-8"><body><canvas id="gl"></canvas><div id="looks"></div>'
  + '<button id="lutBtn"></button><input type="file" id="lutFile" hidden>'
  + `<script>${r.outputFiles[0].text.replace(/<\/script/gi, '<\\/script')}</script>`;
const server = await serve({ '/bench.html': { type: 'text/html', body: html } });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}/bench.html`);
  await page.waitForFunction(() => window.B);
  const f = await page.evaluate((n) => window.B.frames(n), frames);
  const c = await page.evaluate(() => window.B.cards(5));
  console.log(`preview frame 1920×1080: ${f.full.toFixed(1)} ms`);
  console.log(`pass-through frame:      ${f.pass.toFixed(1)} ms`);
  console.log(`ratio:                   ${(f.full / f.pass).toFixed(2)}×`);
  console.log(`look-card refresh (11 cards at 192×120): ${c.toFixed(1)} ms`);
  console.log(`(${frames} frames each, synchronised by a one-pixel read; ${await page.evaluate(() => { const g = document.getElementById('gl').getContext('webgl2'); const d = g.getExtension('WEBGL_debug_renderer_info'); return d ? g.getParameter(d.UNMASKED_RENDERER_WEBGL) : g.getParameter(g.RENDERER); })})`);
} finally {
  await browser.close();
  await server.close();
}
