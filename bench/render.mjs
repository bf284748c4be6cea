// Renderer figures, before (the single program, drawn at the source's size every turn)
// and after (the variants, drawn at the size shown) in one run: ms per 1920 × 1080
// draw, ms per upload of a 1080p video frame by route, frame-loop turns per second of
// an emulated preview, and the studio's own frame loop playing a 1080p clip with a look.
// Headless chromium always; the real host too when a display is there (xvfb-run).
// Run by hand: [xvfb-run -a -s '-screen 0 1920x1080x24'] node bench/render.mjs [frames]
import { build } from 'esbuild';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { genFiles } from '../page/build.mjs';
import { fileURLToPath } from 'node:url';
import { serve, launch, openStudio } from '../tests/page/e2e/harness.mjs';
import { ff, pattern, tone, H264 } from '../tests/page/e2e/media.mjs';
import { startHost, waitFor, BIN } from '../tests/app/harness.mjs';

const frames = Number(process.argv[2]) || 10;
const SECS = 4;
const r = await build({
  plugins: [genFiles],
  entryPoints: [fileURLToPath(new URL('./render-entry.js', import.meta.url))],
  bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
});
const script = r.outputFiles[0].text;
const dir = mkdtempSync(join(tmpdir(), 'qrn-bench-'));
const clip = join(dir, 'hd.mp4');
ff(...pattern(1920, 1080, 20), ...tone(20), ...H264, clip);

const RENDERER = `(() => { const g = document.createElement('canvas').getContext('webgl2'); const d = g && g.getExtension('WEBGL_debug_renderer_info');
  return g ? (d ? g.getParameter(d.UNMASKED_RENDERER_WEBGL) : g.getParameter(g.RENDERER)) : 'no WebGL2'; })()`;

/** Runs the bench page's measurements through ev (an evaluate of an expression). */
async function measure(ev, setFile) {
  const out = {};
  out.draws = await ev(`window.B.draws(${frames})`);
  await setFile();
  out.size = await ev('window.B.video()');
  out.uploads = await ev(`window.B.uploads(${frames})`);
  out.before = await ev(`window.B.loop('before', ${SECS})`);
  out.after = await ev(`window.B.loop('after', ${SECS})`);
  out.idle = await ev(`window.B.loop('idle', ${SECS})`);
  return out;
}

/** The studio plays the clip with a look: its frame loop's turns per second. */
const STUDIO_TURNS = `(async () => {
  [...document.querySelectorAll('#looks .look')].find((b) => b.textContent === 'Golden Hour').click();
  await new Promise((r) => requestAnimationFrame(r));
  const v = document.getElementById('video');
  document.getElementById('play').click();
  while (v.paused || v.currentTime < 0.5) await new Promise((r) => setTimeout(r, 20));
  let n = 0, stop = false;
  const f = () => { n++; if (!stop) requestAnimationFrame(f); };
  requestAnimationFrame(f);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, ${SECS * 1000}));
  stop = true;
  const dt = (performance.now() - t0) / 1000;
  document.getElementById('play').click();
  const cv = document.getElementById('gl');
  return { turns: n / dt, canvas: [cv.width, cv.height] };
})()`;
// Then once more with the backdrop blurs over the stage switched off, to show what
// compositing them costs on software GL.
const NO_BLUR = `(() => { const s = document.createElement('style'); s.id = 'benchNoBlur';
  s.textContent = '*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
  document.head.append(s); })()`;
async function studioLoop(ev) {
  const out = await ev(STUDIO_TURNS);
  await ev(NO_BLUR);
  out.unblurred = await ev(STUDIO_TURNS);
  await ev("document.getElementById('benchNoBlur').remove()");
  return out;
}

function print(where, m, studio) {
  const f = (v) => (v === undefined ? '–' : v.toFixed(1));
  console.log(`\n== ${where}`);
  console.log(`1920×1080 draw, ms                                    before   after`);
  for (const [name, v] of Object.entries(m.draws)) console.log(`  ${name.padEnd(52)} ${f(v.before).padStart(6)}  ${f(v.after).padStart(6)}`);
  console.log(`upload of one ${m.size.join('×')} video frame, ms`);
  for (const [name, v] of Object.entries(m.uploads)) console.log(`  ${name.padEnd(52)} ${f(v).padStart(6)}`);
  console.log(`emulated preview of the clip with a look, ${SECS} s of playback          turns/s  uploads/s  canvas`);
  for (const k of ['before', 'after', 'idle']) {
    const v = m[k];
    console.log(`  ${k.padEnd(6)} ${f(v.turns).padStart(60)}  ${f(v.uploads).padStart(9)}  ${v.canvas.join('×')}`);
  }
  if (studio) {
    console.log(`studio frame loop playing the clip with a look: ${f(studio.turns)} turns/s, canvas ${studio.canvas.join('×')}`);
    console.log(`  the same without the stage's backdrop blurs (a probe, not the studio's look): ${f(studio.unblurred.turns)} turns/s`);
  }
}

try {
  // Headless chromium: bare page, then the studio itself.
  {
    const html = `<!doctype html><meta charset="utf-8"><body><input type="file" id="benchFile"><div id="looks"></div><button id="lutBtn"></button><input type="file" id="lutFile" hidden>
      <script>${script.replace(/<\/script/gi, '<\\/script')}</script>`;
    const server = await serve({ '/bench.html': { type: 'text/html', body: html } });
    const browser = await launch();
    try {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      await page.goto(`${server.url}/bench.html`);
      await page.waitForFunction(() => window.B);
      const ev = (e) => page.evaluate(e);
      const m = await measure(ev, () => page.setInputFiles('#benchFile', clip));
      const s = await openStudio();
      let studio;
      try {
        await s.page.waitForFunction(() => document.querySelector('#samples [aria-pressed="true"]'), null, { timeout: 30000 });
        await s.page.setInputFiles('#file', clip);
        await s.page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
        studio = await studioLoop((e) => s.page.evaluate(e));
      } finally {
        await s.close();
      }
      print(`headless chromium (${await page.evaluate(RENDERER)})`, m, studio);
      console.log(`look-card refresh (11 cards at 192×120): ${(await page.evaluate('window.B.cards(5)')).toFixed(1)} ms`);
    } finally {
      await browser.close();
      await server.close();
    }
  }
  // The real host: the studio as it runs, with the bench page laid over it.
  if (process.env.DISPLAY && existsSync(BIN)) {
    const host = await startHost();
    try {
      await host.waitForStudio();
      await waitFor(() => host.evaluate("!!document.querySelector('#samples [aria-pressed=\"true\"]')"), { what: 'the first sample' });
      const { DOM } = host.client;
      const setFile = async (sel) => {
        const { root } = await DOM.getDocument();
        const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: sel });
        await DOM.setFileInputFiles({ nodeId, files: [clip] });
      };
      // The studio first, while nothing is laid over it.
      await setFile('#file');
      await waitFor(() => host.evaluate(`/bereit/.test(document.getElementById('status').textContent)`), { timeout: 60000, what: 'the import' });
      const studio = await studioLoop((e) => host.evaluate(e));
      await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'benchFile'; i.hidden = true; document.body.append(i); })()`);
      await host.evaluate(script);
      const m = await measure((e) => host.evaluate(e), () => setFile('#benchFile'));
      print(`real host (${await host.evaluate(RENDERER)})`, m, studio);
    } finally {
      await host.close();
    }
  } else {
    console.log('\n(no display or no built host: real-host figures skipped; run under xvfb-run after the build)');
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
