import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toHalf, rgbaHalves } from '../../../page/src/core/half.js';

test('16-bit floats: nearest, ties to even, through subnormals, infinity and NaN', () => {
  const cases = [
    [0, 0x0000], [-0, 0x8000], [1, 0x3c00], [-2, 0xc000], [0.5, 0x3800], [0.1, 0x2e66], [1 / 3, 0x3555],
    [65504, 0x7bff], [65519, 0x7bff], [65520, 0x7c00], [1e6, 0x7c00], [-Infinity, 0xfc00], [NaN, 0x7e00],
    [1 + 2 ** -11, 0x3c00], // tie: stays on the even mantissa
    [1 + 3 * 2 ** -11, 0x3c02], // tie: rounds up to the even one
    [1 + 2 ** -11 + 2 ** -20, 0x3c01], // just past the tie
    [2 - 2 ** -12, 0x4000], // carry into the exponent
    [2 ** -14, 0x0400], [2 ** -24, 0x0001], [2 ** -25, 0x0000], [3 * 2 ** -25, 0x0002], [2 ** -25 + 2 ** -30, 0x0001],
    [2 ** -14 - 2 ** -25, 0x0400], // the largest subnormal rounds up into the normal range
  ];
  for (const [v, want] of cases) assert.equal(toHalf(v).toString(16), want.toString(16), `${v}`);
});

test('RGB floats become RGBA halves with alpha 1, held at the largest finite half beyond its range', () => {
  assert.deepEqual([...rgbaHalves(new Float32Array([0, 0.5, 1, 0.1, 2, -1]))],
    [0, 0x3800, 0x3c00, 0x3c00, 0x2e66, 0x4000, 0xbc00, 0x3c00]);
  assert.deepEqual([...rgbaHalves(new Float32Array([1e38, 65520, -3e38]))], [0x7bff, 0x7bff, 0xfbff, 0x3c00]);
});
