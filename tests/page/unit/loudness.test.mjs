import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalize, loudness, blockCount, loudnessTarget, LOOKAHEAD, RELEASE,
} from '../../../page/src/audio/loudness.js';
import { DEF } from '../../../page/src/core/settings.js';

const SR = 48000;
/** The ceiling, −1 dBFS, written out: the module's own constant would follow any change of it. */
const CEIL = 0.8912509381337456;
/** An AudioBuffer stand-in with the given channel arrays. */
const abuf = (chs) => ({ numberOfChannels: chs.length, length: chs[0].length, getChannelData: (c) => chs[c] });
const sine = (n, amp, f = 440, phase = 0) => new Float32Array(n).map((_, i) => amp * Math.sin((2 * Math.PI * f * i) / SR + phase));
const stereo = (n, fn) => [fn(n, 0), fn(n, 1)];
const measure = (chs) => loudness(chs, chs[0].length);
const ampFor = (db) => Math.sqrt(2 * Math.pow(10, db / 10)); // sine amplitude of a mean square of db

test('loudness target by mode and aLoud', () => {
  const cases = [['music', 50, -14], ['speech', 50, -16], ['music', 0, -18], ['music', 100, -10], ['speech', 0, -20], ['speech', 100, -12], ['speech', 75, -14]];
  for (const [aMode, aLoud, want] of cases) assert.equal(loudnessTarget({ ...DEF, aMode, aLoud }), want, `${aMode} ${aLoud}`);
});

test('a steady sine lands on the target; the gain is held to ±15 dB', () => {
  // [sine level dB, target dB, level after]
  const cases = [[-28, -14, -14], [-8, -16, -16], [-20, -20, -20], [-39, -14, -24], [-10, -40, -25]];
  for (const [level, target, after] of cases) {
    const chs = stereo(SR * 5, (n, c) => sine(n, ampFor(level), 440 + c * 110, c));
    assert.ok(Math.abs(measure(chs) - level) < 0.01);
    normalize(abuf(chs), target);
    const got = measure(chs);
    assert.ok(Math.abs(got - after) < 0.01, `${level} → ${target}: ${got}`);
  }
});

test('a single spike: held under −1 dBFS, the reduction complete 240 frames ahead, then released', () => {
  const n = SR * 2, k = SR;
  const level = 0.05;
  const chs = stereo(n, (len) => new Float32Array(len).fill(level));
  chs[1][k] = -0.99; // one frame, one channel
  // Aim at the measured loudness itself so that the gain before the limiter is 1.
  const target = measure(chs);
  const before = chs.map((c) => c.slice());
  normalize(abuf(chs), target);
  const applied = (i) => chs[0][i] / before[0][i];
  const needed = Math.fround(CEIL / 0.99);
  assert.ok(Math.max(...chs.map((c) => Math.max(...c.map(Math.abs)))) <= CEIL * (1 + 1e-6));
  assert.ok(Math.abs(applied(k - LOOKAHEAD) - needed) < 1e-6, 'complete 240 frames ahead');
  assert.ok(applied(k - LOOKAHEAD - 1) > 0.999, 'untouched before');
  for (const i of [k - 100, k - 1, k]) assert.ok(Math.abs(applied(i) - needed) < 1e-6, `held at ${i}`);
  // Afterwards it recovers with the 80 ms release.
  const at = (j) => 1 - (1 - needed) * Math.pow(RELEASE, j);
  for (const j of [1, 3840, 20000]) assert.ok(Math.abs(applied(k + j) - at(j)) < 1e-5, `release after ${j} frames`);
  // Far from the spike the sound is as it was.
  assert.equal(chs[0][1000], before[0][1000]);
});

/** The limiter as first written: needed gains and envelope as whole lists, the envelope in a backward pass. */
function referenceLimit(chs, g) {
  const n = chs[0].length;
  const need = new Float32Array(n), env = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const m = Math.max(...chs.map((x) => Math.abs(x[i] * g)));
    need[i] = m > CEIL ? CEIL / m : 1;
  }
  const q = [];
  for (let i = n - 1; i >= 0; i--) {
    while (q.length && need[q.at(-1)] >= need[i]) q.pop();
    q.push(i);
    while (q[0] > i + LOOKAHEAD) q.shift();
    env[i] = need[q[0]];
  }
  let h = 1;
  for (let i = 0; i < n; i++) {
    h = env[i] < h ? env[i] : RELEASE * h + (1 - RELEASE) * env[i];
    for (const x of chs) x[i] *= g * h;
  }
}

test('dense peaks: the same samples as the whole-list limiter, none above the ceiling', () => {
  let seed = 3;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 2 - 1;
  // Bursts and single spikes at random places, some closer together than the look-ahead.
  const chs = stereo(SR * 3, (n) => new Float32Array(n).map(() => rnd() * (rnd() > 0.98 ? 1 : 0.2)));
  // A fade from far over the ceiling: the needed gain rises frame by frame for longer than the look-ahead.
  for (let i = 0; i < 1000; i++) chs[0][SR + i] = 3 - i / 500;
  // Peaks at the edges: inside the first look-ahead, and the last frame.
  chs[1][LOOKAHEAD - 1] = 1.5;
  chs[1][chs[1].length - 1] = -1.4;
  const ref = chs.map((c) => c.slice());
  const target = -6; // several dB of gain drive many frames over
  const g = Math.pow(10, (target - measure(chs)) / 20);
  normalize(abuf(chs), target);
  referenceLimit(ref, g);
  assert.deepEqual(chs, ref);
  const peak = Math.max(...chs.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
  assert.ok(peak <= CEIL * (1 + 1e-6) && peak > CEIL * 0.99, `peak ${peak}`);
});

test('the relative gate leaves out blocks 10 dB under the ungated level', () => {
  // 10 s at −20 dB, then 10 s at −40 dB (constant values: exact mean squares).
  const n = SR * 20;
  const chs = stereo(n, (len) => new Float32Array(len).map((_, i) => (i < len / 2 ? 0.1 : 0.01)));
  // 99 blocks: 49 loud, one across the step, 49 quiet; the quiet ones fall under the gate.
  const loud = 0.01, mixed = (0.01 + 0.0001) / 2;
  const want = 10 * Math.log10((49 * loud + mixed) / 50);
  assert.ok(Math.abs(measure(chs) - want) < 1e-6, `${measure(chs)} ≠ ${want}`);
});

test('too short or too quiet: left as it was, even peaks over the ceiling', () => {
  const cases = [
    ['19199 frames', stereo(19199, (n) => new Float32Array(n).map((_, i) => (i % 100 ? 0.3 : 1.5)))],
    ['all under −70 dB', stereo(SR * 2, (n) => new Float32Array(n).map((_, i) => (i % 2 ? 0.0003 : -0.0003)))],
    ['silence', stereo(SR, (n) => new Float32Array(n))],
  ];
  for (const [name, chs] of cases) {
    const before = chs.map((c) => c.slice());
    normalize(abuf(chs), -14);
    assert.deepEqual(chs, before, name);
  }
});

test('blocks: whole blocks only, a trailing part is not measured', () => {
  assert.deepEqual([0, 19199, 19200, 28799, 28800, 38400].map(blockCount), [0, 0, 1, 1, 2, 3]);
  // After the first block comes sound 20 dB louder: at 28799 frames it is not measured.
  // At 28800 the second block (half at each level) is measured, and the first falls under the relative gate.
  for (const [n, want] of [[19200, -20], [28799, -20], [28800, 10 * Math.log10((0.01 + 1) / 2)]]) {
    const ch = new Float32Array(n).map((_, i) => (i < 19200 ? 0.1 : 1));
    assert.ok(Math.abs(loudness([ch], n) - want) < 1e-6, `${n}: ${loudness([ch], n)}`);
  }
});
