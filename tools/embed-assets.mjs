// Compiles every file of a folder into a C++ table: one Brotli stream per file,
// found through a perfect hash. The hash must match shell::assetHash/assetSlot.
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const M64 = (1n << 64n) - 1n;

function mix(z) {
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & M64;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & M64;
  return z ^ (z >> 31n);
}

/** 64-bit hash of a path's UTF-8 bytes under a hash key (BigInt). */
export function assetHash(key, path) {
  let h = 0xcbf29ce484222325n ^ key;
  for (const b of Buffer.from(path, 'utf8')) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & M64;
  }
  return mix(h);
}

function parts(hash, ndisps) {
  return { g: Number((hash >> 32n) % BigInt(ndisps)), f1: hash & 0xffffffffn, f2: mix(hash) & 0xffffffffn };
}

export function assetSlot(hash, disps, count) {
  const { g, f1, f2 } = parts(hash, disps.length);
  const [d1, d2] = disps[g];
  return Number(((f2 + f1 * BigInt(d1) + BigInt(d2)) & M64) % BigInt(count));
}

/**
 * Builds a perfect hash over distinct paths: { key, disps, order } where order[slot]
 * is the index of the path stored in that slot.
 */
export function buildPerfectHash(paths) {
  const n = paths.length;
  if (n === 0) return { key: 0n, disps: [[0, 0]], order: [] };
  const ndisps = Math.max(1, Math.ceil(n / 2));
  for (let attempt = 0n; attempt < 1000n; attempt++) {
    const key = mix(attempt + 0x51ed27n);
    const hashes = paths.map((p) => parts(assetHash(key, p), ndisps));
    const buckets = Array.from({ length: ndisps }, () => []);
    hashes.forEach((h, i) => buckets[h.g].push(i));
    const bySize = buckets.map((b, g) => ({ b, g })).sort((x, y) => y.b.length - x.b.length);
    const disps = Array.from({ length: ndisps }, () => [0, 0]);
    const order = new Array(n).fill(-1);
    let ok = true;
    for (const { b, g } of bySize) {
      if (b.length === 0) continue;
      let placed = false;
      search: for (let d1 = 0; d1 < n && !placed; d1++) {
        for (let d2 = 0; d2 < n; d2++) {
          const slots = b.map((i) => Number(((hashes[i].f2 + hashes[i].f1 * BigInt(d1) + BigInt(d2)) & M64) % BigInt(n)));
          if (new Set(slots).size !== slots.length || slots.some((s) => order[s] !== -1)) continue;
          slots.forEach((s, k) => { order[s] = b[k]; });
          disps[g] = [d1, d2];
          placed = true;
          break search;
        }
      }
      if (!placed) { ok = false; break; }
    }
    if (ok) return { key, disps, order };
  }
  throw new Error('no perfect hash found');
}

function listFiles(root, dir = root) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, e.name);
    if (e.isDirectory()) out.push(...listFiles(root, full));
    else if (e.isFile()) out.push('/' + relative(root, full).split(sep).join('/'));
  }
  return out.sort();
}

// A C++ narrow string literal holding exactly the UTF-8 bytes of `s`.
function cString(s) {
  let out = '"';
  for (const b of Buffer.from(s, 'utf8')) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) out += String.fromCharCode(b);
    else out += '\\' + b.toString(8).padStart(3, '0');
  }
  return out + '"';
}

function cBytes(buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 24) lines.push(Array.from(buf.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, '0')}`).join(','));
  return lines.join(',\n');
}

/** Generates the C++ source for the files below `root`. */
export function generate(root, { namespace = 'qrn', fn = 'embeddedAssets' } = {}) {
  const paths = listFiles(root);
  const { key, disps, order } = buildPerfectHash(paths);
  const streams = new Map(); // content digest → array index, so equal files share one stream
  const arrays = [];
  const recordOf = paths.map((p) => {
    const bytes = readFileSync(join(root, p.slice(1)));
    const digest = createHash('sha256').update(bytes).digest('hex');
    if (!streams.has(digest)) {
      const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } });
      streams.set(digest, arrays.length);
      arrays.push(br);
    }
    return streams.get(digest);
  });
  let src = '// Generated at build time from the served web application; do not edit.\n';
  src += '#include "shell/assets.hpp"\n\nnamespace {\n\n';
  arrays.forEach((br, i) => { src += `const std::uint8_t kStream${i}[${br.length}] = {\n${cBytes(br)}};\n\n`; });
  src += 'const shell::AssetRecord kRecords[] = {\n';
  order.forEach((pi) => { const a = recordOf[pi]; src += `    {${cString(paths[pi])}, kStream${a}, sizeof kStream${a}},\n`; });
  if (order.length === 0) src += '    {"", nullptr, 0},\n';
  src += '};\n\nconst shell::AssetDisp kDisps[] = {\n';
  src += disps.map(([a, b]) => `    {${a}u, ${b}u},`).join('\n') + '\n};\n\n}  // namespace\n\n';
  src += `namespace ${namespace} {\n\nshell::AssetSet ${fn}() {\n`;
  src += `    return shell::AssetSet{0x${key.toString(16)}ULL, kDisps, std::span<const shell::AssetRecord>(kRecords, ${order.length})};\n`;
  src += `}\n\n}  // namespace ${namespace}\n`;
  return src;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [root, outFile, fn] = process.argv.slice(2);
  if (!root || !outFile) {
    console.error('usage: node tools/embed-assets.mjs <folder> <out.cpp> [ns::function]');
    process.exit(2);
  }
  mkdirSync(dirname(outFile), { recursive: true });
  // "ns::name" names the function that answers the set; default qrn::embeddedAssets.
  const m = fn && /^(.*)::([A-Za-z_]\w*)$/.exec(fn);
  writeFileSync(outFile, generate(root, m ? { namespace: m[1], fn: m[2] } : {}));
}
