// Builds the served web application: the start document, the studio document
// (markup, one style sheet, library script, application script) and assets.
// Everything it writes lies in the build folder: QRN_DIST (default build/dist) and
// the generated sample pictures beside it. With QRN_DEPFILE set it also lists every
// file it read, as a make-style dependency file for QRN_DEPFILE_TARGET.
import { build } from 'esbuild';
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { wordLogo, markLogo } from './tools/logos.mjs';
import { SITE } from './src/site.js';
import { ensureSamples } from './tools/samples.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.env.QRN_DIST || join(here, '..', 'build', 'dist'));
const genDir = join(dirname(out), 'page-gen');
const inputs = new Set();

// Generated files are imported as "gen:<name>"; they live in the build folder.
// Other bundles of the page's modules (tests, benchmarks) use this plugin too.
export const genFiles = {
  name: 'gen',
  setup(b) {
    b.onResolve({ filter: /^gen:/ }, (a) => ({ path: join(genDir, a.path.slice(4)) }));
  },
};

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
    metafile: true,
    plugins: [genFiles],
    ...extra,
  });
  // Keys carry import attributes (" with { type: 'text' }") after the path.
  for (const f of Object.keys(r.metafile.inputs)) inputs.add(resolve(f.replace(/ with \{.*\}$/, '')));
  return r.outputFiles[0].text;
}

export async function buildPage() {
  const mark = markLogo();
  const word = wordLogo();
  const css = await bundle('styles/index.css', { format: undefined, loader: { '.css': 'css' }, minify: true });
  const lib = await bundle('src/lib.js', { minify: true });
  await ensureSamples(genDir);
  const app = await bundle('src/app.js', { loader: { '.jpg': 'dataurl' } });
  const tpl = await readFile(join(here, 'index.html'), 'utf8');
  inputs.add(join(here, 'index.html'));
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
  if (process.env.QRN_DEPFILE) await writeDepfile(process.env.QRN_DEPFILE, process.env.QRN_DEPFILE_TARGET || out);
  return out;
}

// The page build's own modules count as inputs too: a change to the logo drawing
// or this file rebuilds the page.
async function writeDepfile(file, target) {
  for (const f of ['build.mjs', 'tools/logos.mjs', 'tools/png.mjs', 'tools/samples.mjs', 'src/site.js']) inputs.add(join(here, f));
  const esc = (p) => p.replace(/([ #$])/g, '\\$1');
  const deps = [...inputs].filter((f) => !f.startsWith(genDir) && existsSync(f)).sort();
  await writeFile(file, `${esc(target)}: \\\n${deps.map((d) => `  ${esc(d)}`).join(' \\\n')}\n`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = await buildPage();
  console.log(`page built into ${dir}`);
}
