import { test } from 'node:test';
import assert from 'node:assert/strict';
import { capSize, computeAuto, looksLikeSlog } from '../../../page/src/core/analysis.js';

/** A capture from a list of [r, g, b] byte triples. */
const cap = (px) => {
  const d = new Uint8ClampedArray(px.length * 4);
  px.forEach(([r, g, b], i) => d.set([r, g, b, 255], i * 4));
  return d;
};
const fill = (n, rgb) => Array.from({ length: n }, () => rgb);
const grey = (v) => [v, v, v];
const close = (a, b, eps = 1e-6) => assert.ok(Math.abs(a - b) <= eps, `${a} is not ${b}`);
const autoNear = (got, want) => {
  close(got.exp, want.exp, 1e-4);
  got.wb.forEach((v, k) => close(v, want.wb[k], 1e-4));
  close(got.lo, want.lo, 1e-4);
  close(got.hi, want.hi, 1e-4);
};

test('capture sizes keep the aspect with 64 on the long side and never drop to 0', () => {
  const cases = [
    [1920, 1080, 64, 36], [1080, 1920, 36, 64], [500, 500, 64, 64], [4032, 3024, 64, 48],
    [2390, 1000, 64, 27], [720, 1280, 36, 64], [10000, 1, 64, 1], [1, 10000, 1, 64], [1000, 1000000, 1, 64],
  ];
  for (const [w, h, cw, ch] of cases) assert.deepEqual(capSize(w, h), [cw, ch], `${w}×${h}`);
});

test('computeAuto on uniform and synthetic captures', () => {
  const id = { exp: 1, wb: [1, 1, 1], lo: 0, hi: 1 };
  assert.deepEqual(computeAuto([], 'rec709'), id);
  assert.deepEqual(computeAuto([new Uint8ClampedArray(0)], 'rec709'), id);
  const cases = [
    ['all black', [cap(fill(2304, grey(0)))], { exp: 1.3, wb: [1, 1, 1], lo: 0, hi: 0.86 }],
    ['all white', [cap(fill(2304, grey(255)))], { exp: 0.8, wb: [1, 1, 1], lo: 0.08, hi: 1 }],
    ['grey 0.5', [cap(fill(2304, grey(128)))], { exp: 0.8, wb: [1, 1, 1], lo: 0.08, hi: 0.86 }],
    // mean 64/255: exposure 0.3 × 255 / 64; black point capped at 0.08
    ['grey 64', [cap(fill(100, grey(64)))], { exp: 0.3 * 255 / 64, wb: [1, 1, 1], lo: 0.08, hi: 0.86 }],
    // red twice the others: red gain floor 0.95, green and blue at their ceilings
    ['red cast', [cap(fill(64, [153, 77, 77]))], { exp: 0.3 * 255 / (0.2126 * 153 + 0.7874 * 77), wb: [0.95, 1.03, 1.05], lo: 0.08, hi: 0.86 }],
  ];
  for (const [what, raws, want] of cases) {
    const got = computeAuto(raws, 'rec709');
    try { autoNear(got, want); } catch (e) { e.message = `${what}: ${e.message}`; throw e; }
  }
});

test('computeAuto measures white balance only above 40 mid-tone pixels', () => {
  const tint = [150, 128, 110];
  const forty = computeAuto([cap([...fill(40, tint), ...fill(200, grey(0))])], 'rec709');
  assert.deepEqual(forty.wb, [1, 1, 1]);
  const fortyOne = computeAuto([cap([...fill(41, tint), ...fill(200, grey(0))])], 'rec709');
  const m = (150 + 128 + 110) / 3;
  close(fortyOne.wb[0], 0.95); // m / 150 ≈ 0.86 → floor
  close(fortyOne.wb[1], m / 128);
  close(fortyOne.wb[2], 1.05); // m / 110 ≈ 1.18 → ceiling
});

test('computeAuto takes percentiles of numerically sorted lumas over all captures', () => {
  // 200 greys, 0..99 and 156..255, shuffled across two captures
  const vals = [...Array(100).keys(), ...Array.from({ length: 100 }, (_, i) => 156 + i)];
  for (let i = vals.length - 1; i > 0; i--) {
    const j = (i * 7919) % (i + 1);
    [vals[i], vals[j]] = [vals[j], vals[i]];
  }
  const a = computeAuto([cap(vals.slice(0, 77).map(grey)), cap(vals.slice(77).map(grey))], 'rec709');
  close(a.lo, 2 / 255); // sorted index floor(0.01 × 200) = 2
  close(a.hi, 254 / 255); // index 198
  const mean = vals.reduce((s, v) => s + v, 0) / 200 / 255;
  close(a.exp, Math.min(1.3, Math.max(0.8, 0.3 / mean)));
});

test('computeAuto with S-Log3 material measures the converted picture', () => {
  // Reference lumas of the converted greys, from a separate implementation of the conversion.
  const raw = [cap(fill(100, grey(70)))];
  close(computeAuto(raw, 'rec709').exp, 0.3 * 255 / 70, 1e-5);
  close(computeAuto(raw, 'slog3').exp, 1.0894212, 1e-5);
  close(computeAuto(raw, 'slog3').lo, 0.08);
  const tinted = computeAuto([cap(fill(100, [120, 100, 90]))], 'slog3');
  assert.deepEqual(tinted.wb, [0.95, 1.03, 1.05]);
  close(tinted.exp, 0.8);
});

test('switching the material back gives the first values again; the captures stay as taken', () => {
  // Several greys and a tint, so that exposure, range and balance all depend on every pixel.
  const raw = [cap([...fill(60, grey(40)), ...fill(60, [150, 120, 100]), ...fill(60, grey(200))])];
  const taken = Uint8ClampedArray.from(raw[0]);
  const first = computeAuto(raw, 'rec709');
  const slog = computeAuto(raw, 'slog3');
  assert.notDeepEqual(slog, first, 'the converted picture measures differently');
  assert.deepEqual(computeAuto(raw, 'rec709'), first);
  assert.deepEqual(raw[0], taken);
});

test('looksLikeSlog: flat, lifted, colourless pictures only', () => {
  // greys from 0.05 to under 0.75 with a median of 0.3
  const flat = [...fill(50, grey(13)), ...fill(100, grey(77)), ...fill(50, grey(185))];
  assert.equal(looksLikeSlog([cap(flat)]), true);
  // same lumas, saturation (max − min) / max about 0.4 on every bright pixel
  const sat = (v) => {
    // r = g·k, b = g·(1−0.4); luma kept at v/255 by solving for g
    const y = v / 255, k = 1, s = 0.4;
    const g = y / (0.2126 * k + 0.7152 + 0.0722 * (1 - s));
    return [g * k * 255, g * 255, g * (1 - s) * 255].map(Math.round);
  };
  const coloured = [...fill(50, sat(13)), ...fill(100, sat(77)), ...fill(50, sat(185))];
  assert.equal(looksLikeSlog([cap(coloured)]), false);
  const cases = [
    ['black floor', [...fill(50, grey(5)), ...fill(100, grey(77)), ...fill(50, grey(185))], false],
    ['bright top', [...fill(50, grey(13)), ...fill(100, grey(77)), ...fill(50, grey(200))], false],
    ['bright median', [...fill(50, grey(13)), ...fill(100, grey(130)), ...fill(50, grey(185))], false],
    ['all black', fill(100, grey(0)), false],
  ];
  for (const [what, px, want] of cases) assert.equal(looksLikeSlog([cap(px)]), want, what);
  assert.equal(looksLikeSlog([]), false);
});
