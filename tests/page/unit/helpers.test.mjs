import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clamp, pad2, fmtT, sleep } from '../../../page/src/core/util.js';

test('fmtT shows whole minutes and two-digit seconds', () => {
  const cases = [
    [0, '0:00'], [59.9, '0:59'], [61, '1:01'], [3725, '62:05'], [-5, '0:00'], [-0.4, '0:00'],
    [599.999, '9:59'], [600, '10:00'], [36000, '600:00'],
    [NaN, '0:00'], [Infinity, '0:00'], [-Infinity, '0:00'], [undefined, '0:00'],
  ];
  for (const [s, want] of cases) assert.equal(fmtT(s), want, `fmtT(${s})`);
});

test('pad2 pads on the left to at least two characters', () => {
  const cases = [[0, '00'], [7, '07'], [12, '12'], [99, '99'], [123, '123'], ['5', '05']];
  for (const [n, want] of cases) assert.equal(pad2(n), want, `pad2(${n})`);
});

test('clamp keeps a value between its limits, and hi wins when lo exceeds it', () => {
  const cases = [
    [5, 0, 1, 1], [-1, 0, 1, 0], [0.5, 0, 1, 0.5], [0, 0, 1, 0], [1, 0, 1, 1],
    [5, 3, 2, 2], [-5, 3, 2, 2], [Infinity, 0, 100, 100], [-Infinity, 0, 100, 0],
  ];
  for (const [v, lo, hi, want] of cases) assert.equal(clamp(v, lo, hi), want, `clamp(${v}, ${lo}, ${hi})`);
});

test('sleep resolves after about the given time', async () => {
  const t0 = Date.now();
  assert.equal(await sleep(30), undefined);
  assert.ok(Date.now() - t0 >= 25);
});
