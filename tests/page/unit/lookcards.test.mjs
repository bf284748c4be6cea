import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cropRect, gradePixels } from '../../../page/src/core/cards.js';
import { LOOKS, luts, lookIdx, gradeRGB } from '../../../page/src/core/looks.js';

test('card crop: the largest centred 192:120 rectangle', () => {
  assert.deepEqual(cropRect(1920, 1080), [96, 0, 1728, 1080]);
  assert.deepEqual(cropRect(720, 1280), [0, 415, 720, 450]);
  assert.deepEqual(cropRect(192, 120), [0, 0, 192, 120]);
});

test('card pixels: exact grade for built-in looks, nearest point for custom LUTs, bytes rounded half to even', () => {
  const px = Float64Array.from([0.5, 0.25, 0.75, 0.5 / 255, 2.5 / 255, 1.5 / 255]);
  const out = new Uint8ClampedArray(8);
  gradePixels(px, out, 0); // Original: the picture itself
  assert.deepEqual([...out.slice(0, 3)], [128, 64, 191]); // 127.5 → 128, 63.75 → 64, 191.25 → 191
  assert.deepEqual([...out.slice(4, 7)], [0, 2, 2]); // 0.5 → 0, 2.5 → 2, 1.5 → 2
  const i = lookIdx('film');
  gradePixels(px, out, i);
  const want = gradeRGB(0.5, 0.25, 0.75, LOOKS[i]).map((v) => Math.round(v * 255));
  for (let k = 0; k < 3; k++) assert.ok(Math.abs(out[k] - want[k]) <= 1);
  const saved = luts[i];
  try {
    const data = new Float32Array(24);
    for (let e = 0; e < 8; e++) data.set([e / 7, e / 7, e / 7], e * 3);
    luts[i] = { size: 2, data, custom: true };
    gradePixels(px, out, i);
    // (0.5, 0.25, 0.75) → grid (1, 0, 1) → entry 5
    assert.deepEqual([...out.slice(0, 3)], [182, 182, 182]);
  } finally {
    luts[i] = saved;
  }
});
