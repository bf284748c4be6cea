// The build-time generator of the embedded asset set: its perfect hash places
// every path in its own slot for sets of any size, and equal files share a stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assetHash, assetSlot, buildPerfectHash, generate } from '../../../tools/embed-assets.mjs';

test('perfect hash: every path gets its own slot', () => {
  for (const n of [1, 2, 3, 7, 40, 150]) {
    const paths = Array.from({ length: n }, (_, i) => `/dir${i % 5}/file-${i}.${['html', 'png', 'js'][i % 3]}`);
    paths.push('/grüße/ä.txt');
    const { key, disps, order } = buildPerfectHash(paths);
    assert.equal(order.length, paths.length);
    assert.deepEqual([...order].sort((a, b) => a - b), paths.map((_, i) => i));
    paths.forEach((p, i) => assert.equal(order[assetSlot(assetHash(key, p), disps, paths.length)], i, p));
  }
});

test('generated table: slot order, shared streams, escaped paths', () => {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-assets-'));
  try {
    mkdirSync(join(dir, 'a'));
    writeFileSync(join(dir, 'index.html'), 'same');
    writeFileSync(join(dir, 'a', 'copy.html'), 'same');
    writeFileSync(join(dir, 'a', 'q"?\\.txt'), 'other');
    const src = generate(dir, { namespace: 'x::y', fn: 'set' });
    assert.equal((src.match(/const std::uint8_t kStream\d+\[/g) || []).length, 2);
    assert.match(src, /"\/a\/q\\042\\077\\134\.txt"/);
    assert.match(src, /namespace x::y \{\n\nshell::AssetSet set\(\)/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
