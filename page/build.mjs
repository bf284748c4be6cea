// Builds the served web application into dist/: the start document, the studio
// document (markup, one style sheet, library script, application script) and assets.
import { build } from 'esbuild';
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { wordLogo, markLogo } from './tools/logos.mjs';
import { SITE } from './src/site.js';
import { ensureSamples } from './tools/samples.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.env.QRN_DIST || join(here, '..', 'dist');

export const START_DOC =
  '<!doctype html><meta charset="utf-8"><title>Quarnelo</title>' +
  '<style>html,body{margin:0;background:#181818}</style>' +
  '<script>location.replace("quarnelo/index.html")</script>\n';

const dataUrl = (mime, buf) => `data:${mime};base64,${buf.toString('base64')}`;

// Inline scripts must not close their own element.
const inlineSafe = (js) => js.replace(/<\/(script)/gi, '<\\/$1');

async function bundle(entry, extra = {}) {
  const r = await build({
    entryPoints: [join(here, entry)],
    bundle: true,
    write: false,
    format: 'iife',
    target: 'chrome102',
    charset: 'utf8',
    legalComments: 'inline',
    logLevel: 'warning',
    ...extra,
  });
  return r.outputFiles[0].text;
}

export async function buildPage() {
  const mark = markLogo();
  const word = wordLogo();
  const css = await bundle('styles/index.css', { format: undefined, loader: { '.css': 'css' }, minify: true });
  const lib = await bundle('src/lib.js', { minify: true });
  await ensureSamples(join(here, 'gen'));
  const app = await bundle('src/app.js', { loader: { '.jpg': 'dataurl' } });
  const tpl = await readFile(join(here, 'index.html'), 'utf8');
  const vars = {
    STYLE: css.trim(),
    LIB: inlineSafe(lib),
    APP: inlineSafe(app),
    LOGO_WORD: dataUrl('image/png', word),
    LOGO_MARK: dataUrl('image/png', mark),
    SITE_URL: SITE.url,
    SITE_HOST: SITE.host,
    SITE_DOMAIN: SITE.domain,
  };
  const studio = tpl.replace(/\{\{(\w+)\}\}/g, (m, k) => {
    if (!(k in vars)) throw new Error(`unknown template slot ${m}`);
    return vars[k];
  });
  await rm(out, { recursive: true, force: true });
  await mkdir(join(out, 'quarnelo'), { recursive: true });
  await mkdir(join(out, 'assets'), { recursive: true });
  await writeFile(join(out, 'index.html'), START_DOC);
  await writeFile(join(out, 'quarnelo', 'index.html'), studio);
  await writeFile(join(out, 'assets', 'logo-mark-white.png'), mark);
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = await buildPage();
  console.log(`page built into ${dir}`);
}
