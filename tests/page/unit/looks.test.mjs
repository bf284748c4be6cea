import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LOOKS, N, lookIdx, gradeRGB, makeLUT, lutApply, parseCube, log2rec, slog3Lin, srgbOetf, luts, LUT_INVALID,
} from '../../../page/src/core/looks.js';

const near = (got, want, eps, what) => {
  for (let k = 0; k < want.length; k++) {
    assert.ok(Math.abs(got[k] - want[k]) <= eps, `${what}: channel ${k} is ${got[k]}, want ${want[k]}`);
  }
};
const look = (id) => LOOKS[lookIdx(id)];

test('lookIdx maps ids to rows, unknown ids to the first row', () => {
  assert.equal(LOOKS.length, 11);
  assert.equal(lookIdx('none'), 0);
  assert.equal(lookIdx('clean'), 1);
  assert.equal(lookIdx('bw'), 10);
  assert.equal(lookIdx('nope'), 0);
  assert.equal(lookIdx(undefined), 0);
});

// Reference values worked out with a separate implementation of the grading steps.
test('gradeRGB matches reference grades', () => {
  const cases = [
    ['clean', [0, 0, 0], [0.004032, 0.008, 0.015936]],
    ['clean', [1, 1, 1], [0.925141, 0.922319, 0.919523]],
    ['clean', [0.8, 0.55, 0.4], [0.889284, 0.563121, 0.336580]],
    ['clean', [0.2, 0.4, 0.9], [0.129580, 0.376533, 0.985700]],
    ['orangeteal', [0, 0, 0], [0, 0.023856, 0.056460]], // red clamped at 0
    ['orangeteal', [1, 1, 1], [0.943320, 0.921641, 0.883011]],
    ['golden', [0.5, 0.5, 0.5], [0.555815, 0.531560, 0.469575]],
    ['golden', [0.8, 0.55, 0.4], [0.889992, 0.589037, 0.332109]],
    ['bw', [0.5, 0.5, 0.5], [0.5075, 0.5075, 0.5075]],
    ['bw', [0, 0, 0], [0.015, 0.015, 0.015]],
    ['bw', [0.2, 0.4, 0.9], [0.366087, 0.366087, 0.366087]],
    ['none', [0.3, 0.6, 0.9], [0.3, 0.6, 0.9]],
  ];
  for (const [id, inp, want] of cases) near(gradeRGB(...inp, look(id)), want, 2e-6, `${id} ${inp}`);
});

test('baked LUTs: layout red fastest, none is the identity, grid points equal the grade', () => {
  assert.equal(luts.length, LOOKS.length);
  const id = luts[0];
  assert.equal(id.size, N);
  assert.equal(id.data.length, 3 * 33 ** 3);
  assert.equal(id.custom, false);
  for (const [i, j, k] of [[0, 0, 0], [32, 0, 0], [0, 32, 0], [0, 0, 32], [5, 17, 29], [32, 32, 32]]) {
    const o = 3 * (i + j * 33 + k * 33 * 33);
    near([id.data[o], id.data[o + 1], id.data[o + 2]], [i / 32, j / 32, k / 32], 1e-7, `identity ${i},${j},${k}`);
  }
  const clean = makeLUT(look('clean'));
  const o = 3 * (32 + 32 * 33 + 32 * 33 * 33);
  near([clean.data[o], clean.data[o + 1], clean.data[o + 2]], [0.925141, 0.922319, 0.919523], 1e-6, 'clean white');
  near([clean.data[0], clean.data[1], clean.data[2]], [0.004032, 0.008, 0.015936], 1e-6, 'clean black');
});

test('lutApply picks the nearest grid point, halves rounding up', () => {
  // A 2-point LUT whose entries encode their own index, so the pick is visible.
  const data = new Float32Array(24);
  for (let e = 0; e < 8; e++) data.set([e, e, e], e * 3);
  const l = { size: 2, data, custom: true };
  assert.deepEqual(lutApply(l, 0, 0, 0), [0, 0, 0]);
  assert.deepEqual(lutApply(l, 1, 0, 0), [1, 1, 1]); // red fastest
  assert.deepEqual(lutApply(l, 0, 1, 0), [2, 2, 2]);
  assert.deepEqual(lutApply(l, 0, 0, 1), [4, 4, 4]);
  assert.deepEqual(lutApply(l, 0.49, 0.5, 0.51), [6, 6, 6]); // 0.5 rounds up
  const three = { size: 3, data: Float32Array.from({ length: 81 }, (_, x) => Math.floor(x / 3)), custom: true };
  assert.equal(lutApply(three, 0.74, 0.26, 0.76)[0], 1 + 1 * 3 + 2 * 9);
});

test('S-Log3 conversion', () => {
  near(log2rec(0, 0, 0), [0, 0, 0], 1e-9, 'black');
  near(log2rec(0.4064, 0.4064, 0.4064), [0.4535, 0.4535, 0.4535], 2e-4, 'code 420 grey');
  near(log2rec(1, 1, 1), [1, 1, 1], 1e-9, 'white');
  near(log2rec(0.6, 0.45, 0.3), [0.887687, 0.469637, 0.055184], 2e-6, 'warm colour');
  near(log2rec(0.1, 0.1, 0.1), [0.094076, 0.094076, 0.094076], 2e-6, 'dark grey');
  assert.ok(Math.abs(slog3Lin((420 - 64) / 876) - 0.18) < 1e-9);
  assert.equal(srgbOetf(-1), 0);
  assert.ok(Math.abs(srgbOetf(0.002) - 0.02584) < 1e-9);
  assert.ok(Math.abs(srgbOetf(0.18) - 0.461356) < 1e-6);
});

const cube = (size, lines, extra = '') => `${extra}LUT_3D_SIZE ${size}\n${lines.join('\n')}\n`;
const grid2 = Array.from({ length: 8 }, (_, e) => `${e & 1} ${(e >> 1) & 1} ${(e >> 2) & 1}`);

test('parseCube: inputs and their result or refusal', () => {
  const ok = [
    ['plain 2-grid', cube(2, grid2), 2],
    ['lower-case size line', `lut_3d_size 2\n${grid2.join('\n')}`, 2],
    ['CR LF line ends', cube(2, grid2).replace(/\n/g, '\r\n'), 2],
    ['title, domain and comments ignored', cube(2, grid2, 'TITLE "x"\n# c\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n\n'), 2],
    ['size line after the data', `${grid2.join('\n')}\nLUT_3D_SIZE 2`, 2],
    ['a later size line wins', `LUT_3D_SIZE 5\n${cube(2, grid2)}`, 2],
    ['four numbers give three', cube(2, grid2.map((l) => `${l} 9`)), 2],
    ['values out of range are kept', cube(1, ['-0.5 1.5 2e0']), 1],
    ['size with a trailing word', `LUT_3D_SIZE 2abc\n${grid2.join('\n')}`, 2],
    ['size written with a zero fraction or exponent', `LUT_3D_SIZE 2.0\n${grid2.join('\n')}\nlut_3d_size +2e0`, 2],
    ['size and data padded with white space', `  LUT_3D_SIZE \t 2  \n${grid2.map((l) => ` ${l}\t`).join('\n')}`, 2],
    ['values a 32-bit float still holds', cube(1, ['1e38 -3.4028234e38 1e-50']), 1],
    ['a huge value in an ignored fourth field', cube(1, ['0 0 0 1e39']), 1],
  ];
  for (const [what, text, size] of ok) {
    const l = parseCube(text);
    assert.equal(l.size, size, what);
    assert.equal(l.custom, true, what);
    assert.equal(l.data.length, 3 * size ** 3, what);
  }
  const l = parseCube(cube(2, grid2.map((x) => `${x} 9`)));
  assert.deepEqual(Array.from(l.data.slice(3, 6)), [1, 0, 0]);
  assert.deepEqual(Array.from(parseCube(cube(1, ['-0.5 1.5 2e0'])).data), [-0.5, 1.5, 2]);
  assert.deepEqual(Array.from(parseCube(cube(1, ['1e38 -3.4028234e38 1e-50'])).data), [Math.fround(1e38), Math.fround(-3.4028234e38), 0]);

  const bad = [
    ['seven data lines', cube(2, grid2.slice(0, 7))],
    ['nine data lines', cube(2, [...grid2, '0 0 0'])],
    ['no size line', grid2.join('\n')],
    ['only a 1D size line', `LUT_1D_SIZE 2\n${grid2.join('\n')}`],
    ['trailing comment skips the line', cube(2, [...grid2.slice(0, 7), '1 1 1 # white'])],
    ['non-numeric field', cube(2, [...grid2.slice(0, 7), '1 1 x'])],
    ['two numbers only', cube(2, [...grid2.slice(0, 7), '1 1'])],
    ['CR line ends only', cube(2, grid2).replace(/\n/g, '\r')],
    ['size zero', cube(0, [])],
    ['negative size', cube(-2, grid2)],
    ['size without a number', `LUT_3D_SIZE two\n${grid2.join('\n')}`],
    ['size line without a field', `LUT_3D_SIZE\n${grid2.join('\n')}`],
    ['a later broken size line', `${cube(2, grid2)}LUT_3D_SIZE x\n`],
    ['infinite value', cube(1, ['Infinity 0 0'])],
    ['value beyond a 32-bit float', cube(1, ['1e39 0 0'])],
    ['negative value beyond a 32-bit float', cube(1, ['0 0 -3.5e38'])],
    ['fractional size', `LUT_3D_SIZE 2.5\n${grid2.join('\n')}`],
    ['fractional size in exponent form', `LUT_3D_SIZE 25e-1\n${grid2.join('\n')}`],
    ['empty text', ''],
  ];
  for (const [what, text] of bad) {
    assert.throws(() => parseCube(text), { message: LUT_INVALID }, what);
  }
});

test('parseCube refuses a huge declared size without allocating for it', () => {
  const t0 = process.hrtime.bigint();
  assert.throws(() => parseCube('LUT_3D_SIZE 100000\n0 0 0\n0.5 0.5 0.5\n1 1 1\n'), { message: LUT_INVALID });
  assert.throws(() => parseCube('LUT_3D_SIZE 2000000000\n0 0 0\n'), { message: LUT_INVALID });
  assert.ok(Number(process.hrtime.bigint() - t0) / 1e6 < 500);
});
