// Opens the built studio page with its application script swapped for a test build
// of the same modules that also exposes them as window.__t (state, settings, controls).
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { genFiles } from '../../../page/build.mjs';
import { DIST, openStudio } from './harness.mjs';

const cached = new Map();

async function hookedPage(entry) {
  if (cached.has(entry)) return cached.get(entry);
  const r = await build({
    plugins: [genFiles],
    entryPoints: [fileURLToPath(new URL(`./fixtures/${entry}`, import.meta.url))],
    bundle: true, write: false, format: 'iife', target: 'chrome102', charset: 'utf8',
    loader: { '.jpg': 'dataurl' }, logLevel: 'warning',
  });
  const js = r.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');
  const html = await readFile(`${DIST}quarnelo/index.html`, 'utf8');
  // Inline scripts never hold their own end tag, so the first end tag closes the
  // library script and the last one the application script that follows it.
  const open = html.indexOf('<script>', html.indexOf('</script>'));
  const close = html.lastIndexOf('</script>');
  if (open < 0 || close < open) throw new Error('application script not found in the built page');
  const page = html.slice(0, open + 8) + js + html.slice(close);
  cached.set(entry, page);
  return page;
}

/** Opens the studio with its script built from fixtures/`entry` (hooks-entry.js by default). */
export async function openHooked(opts = {}) {
  const body = await hookedPage(opts.entry || 'hooks-entry.js');
  return openStudio({
    ...opts,
    extraRoutes: { ...(opts.extraRoutes || {}), '/quarnelo/index.html': { type: 'text/html; charset=utf-8', body } },
  });
}
