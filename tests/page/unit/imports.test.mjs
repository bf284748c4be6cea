// The page's module graph: no import cycles, views that never import one another,
// and a core that imports only core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, resolve, dirname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../../../page/src/', import.meta.url));

function modules(dir) {
  const out = [];
  for (const n of readdirSync(dir)) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) out.push(...modules(p));
    else if (/\.m?js$/.test(n)) out.push(p);
  }
  return out;
}

// Relative specifiers of static imports, re-exports and dynamic imports.
const SPEC = /(?:^|[;\s])(?:import|export)\s+(?:[^'"`;]*?\sfrom\s*)?['"](\.{1,2}\/[^'"]+)['"]|import\s*\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g;

/** Module (path relative to page/src, '/'-separated) → the page modules it imports. */
function graph(root = SRC) {
  const files = modules(root);
  const rel = (p) => relative(root, p).split(sep).join('/');
  const g = new Map();
  for (const f of files) {
    const src = readFileSync(f, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
    const deps = [...src.matchAll(SPEC)].map((m) => resolve(dirname(f), m[1] || m[2])).filter((p) => files.includes(p));
    g.set(rel(f), [...new Set(deps.map(rel))]);
  }
  return g;
}

/** Every cycle found by a depth-first walk, each as its chain of modules. */
function cycles(g) {
  const state = new Map(), found = [];
  const walk = (m, stack) => {
    state.set(m, 1);
    stack.push(m);
    for (const d of g.get(m) || []) {
      if (state.get(d) === 1) found.push([...stack.slice(stack.indexOf(d)), d]);
      else if (!state.get(d)) walk(d, stack);
    }
    stack.pop();
    state.set(m, 2);
  };
  for (const m of g.keys()) if (!state.get(m)) walk(m, []);
  return found;
}

test('the walk sees every kind of import and finds a planted cycle', () => {
  const g = new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']], ['d.js', ['a.js']]]);
  assert.deepEqual(cycles(g), [['a.js', 'b.js', 'c.js', 'a.js']]);
  assert.deepEqual(cycles(new Map([['a.js', ['b.js']], ['b.js', []]])), []);
  const real = graph();
  assert.ok(real.get('app.js').includes('views/stage.js'), 'static import');
  assert.ok(real.get('audio/worklet.js').includes('audio/gate.js'), 'import with attributes');
  assert.ok(real.get('core/session.js').includes('core/settings.js'));
});

test('page modules import one another without cycles', () => {
  const found = cycles(graph()).map((c) => c.join(' -> '));
  assert.deepEqual(found, []);
});

test('views never import one another; core imports only core', () => {
  const wrong = [];
  for (const [m, deps] of graph()) {
    for (const d of deps) {
      if (m.startsWith('views/') && d.startsWith('views/')) wrong.push(`${m} -> ${d}`);
      if (m.startsWith('core/') && !d.startsWith('core/')) wrong.push(`${m} -> ${d}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('the settings model imports nothing, so loading it writes no state', () => {
  assert.deepEqual(graph().get('core/settings.js'), []);
  const src = readFileSync(join(SRC, 'core/settings.js'), 'utf8');
  assert.doesNotMatch(src, /^\s*import\b/m);
  // Top-level statements are declarations only: no assignment outside a function runs on load.
  const topLevel = src.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '')
    .split('\n').filter((l) => /^\S/.test(l) && !/^[}\])]/.test(l));
  for (const l of topLevel) assert.match(l, /^export (const|function) /, l);
});
