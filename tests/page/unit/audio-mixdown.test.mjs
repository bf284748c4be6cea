import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { mixMatrix, mixQuantum, MIXDOWN_NAME } from '../../../page/src/audio/mixdown.js';

const H = Math.SQRT1_2;
const Q = 128;

/** What one channel alone at 1 gives on [left, right] through mixQuantum, per channel. */
function response(n) {
  const out = [];
  for (let c = 0; c < n; c++) {
    const input = Array.from({ length: n }, (_, k) => new Float32Array(Q).fill(k === c ? 1 : 0));
    const o = [new Float32Array(Q), new Float32Array(Q)];
    mixQuantum(input, o);
    for (const ch of o) assert.ok(ch.every((v) => v === ch[0]), 'the same weight on every sample');
    out.push([o[0][0], o[1][0]]);
  }
  return out;
}

const near = (got, want, what) => got.forEach((lr, c) => lr.forEach((v, o) =>
  assert.ok(Math.abs(v - want[c][o]) < 1e-6, `${what}: channel ${c} into ${o ? 'right' : 'left'} ${v}, want ${want[c][o]}`)));

test('every channel count mixes to stereo: the standard speaker rules, the 5.1 rule extended, equal weight beyond', () => {
  // Per input channel: [into left, into right].
  const L = [1, 0], R = [0, 1], C = [H, H], SL = [H, 0], SR = [0, H], X = [0, 0];
  const cases = [
    [1, 'mono to both sides', [[1, 1]]],
    [2, 'stereo as it is', [L, R]],
    [3, 'L R C', [L, R, C]],
    [4, 'quad: front and surround at half', [[0.5, 0], [0, 0.5], [0.5, 0], [0, 0.5]]],
    [5, '5.0: L R C SL SR', [L, R, C, SL, SR]],
    [6, '5.1: L R C LFE SL SR', [L, R, C, X, SL, SR]],
    [7, '6.1: L R C LFE BC SL SR', [L, R, C, X, C, SL, SR]],
    [8, '7.1: L R C LFE BL BR SL SR', [L, R, C, X, SL, SR, SL, SR]],
    [10, 'no known layout', Array(10).fill([0.1, 0.1])],
    [16, 'no known layout', Array(16).fill([1 / 16, 1 / 16])],
  ];
  for (const [n, what, want] of cases) {
    near(response(n), want, `${n} channels, ${what}`);
    const m = mixMatrix(n);
    assert.deepEqual([m.length, m[0].length, m[1].length], [2, n, n], `${n}: two rows of one weight per channel`);
  }
});

test('a tone only in the centre of 5.0 or 7.1, or only in the sides of 7.1, reaches both sides 3 dB down', () => {
  const tone = Float32Array.from({ length: Q }, (_, i) => 0.5 * Math.sin(i / 5));
  const silent = new Float32Array(Q);
  const cases = [
    ['5.0 centre', [silent, silent, tone, silent, silent]],
    ['7.1 centre', [silent, silent, tone, silent, silent, silent, silent, silent]],
    ['7.1 sides', [silent, silent, silent, silent, silent, silent, tone, tone]],
  ];
  for (const [what, input] of cases) {
    const o = [new Float32Array(Q), new Float32Array(Q)];
    mixQuantum(input, o);
    for (const ch of o) {
      ch.forEach((v, i) => assert.ok(Math.abs(v - H * tone[i]) < 1e-6, `${what}, sample ${i}: ${v}`));
    }
  }
});

test('mixQuantum: the channel count may change from one quantum to the next, and no input leaves silence', () => {
  const cache = {};
  const o = [new Float32Array(Q).fill(7), new Float32Array(Q).fill(7)];
  const ones = (n) => Array.from({ length: n }, () => new Float32Array(Q).fill(1));
  mixQuantum(ones(2), o, cache);
  assert.deepEqual([o[0][0], o[1][0]], [1, 1], 'stereo overwrites what the output held');
  mixQuantum(ones(8), o, cache);
  assert.ok(Math.abs(o[0][0] - (1 + 3 * H)) < 1e-6, `7.1 after stereo: ${o[0][0]}`);
  mixQuantum(ones(1), o, cache);
  assert.deepEqual([o[0][0], o[1][0]], [1, 1], 'mono after 7.1');
  const quiet = [new Float32Array(Q), new Float32Array(Q)];
  mixQuantum([], quiet, cache);
  assert.ok(quiet.every((ch) => ch.every((v) => v === 0)), 'no channels: silence');
});

test('the worklet script registers the mixdown processor on its own, importing nothing', () => {
  const text = readFileSync(new URL('../../../page/src/audio/mixdown.js', import.meta.url), 'utf8');
  assert.doesNotMatch(text, /^\s*import\b/m);
  const made = {};
  const scope = {
    sampleRate: 48000,
    AudioWorkletProcessor: class {},
    registerProcessor: (name, cls) => { made[name] = cls; },
  };
  // A module's exports mean nothing to vm's script mode; they are taken out for the run.
  vm.runInNewContext(text.replace(/^export /gm, ''), scope);
  const P = made[MIXDOWN_NAME];
  assert.ok(P, 'registered under its name');
  const p = new P();
  const H2 = [new Float32Array(Q), new Float32Array(Q)];
  const centre = Array.from({ length: 5 }, (_, c) => new Float32Array(Q).fill(c === 2 ? 1 : 0));
  assert.equal(p.process([centre], [H2]), true, 'stays alive');
  assert.ok(Math.abs(H2[0][0] - H) < 1e-6 && Math.abs(H2[1][0] - H) < 1e-6, `5.0 centre: ${H2[0][0]}, ${H2[1][0]}`);
  assert.equal(p.process([], [[new Float32Array(Q), new Float32Array(Q)]]), true, 'alive without an input');
});
