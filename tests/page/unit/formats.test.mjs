import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectFormat, stageFormat, FORMATS, gcd, validSize } from '../../../page/src/core/formats.js';

test('format recognition', () => {
  const cases = [
    [1920, 1080, 'Querformat', '16:9', false],
    [1080, 1920, 'Story / Reel', '9:16', true],
    [1080, 1350, 'Feed', '4:5', true],
    [2560, 1080, 'Kino', '2.39:1', false],
    [4032, 3024, 'Klassisch', '4:3', false],
    [1366, 768, 'Querformat', '16:9', false],
    [720, 480, 'Eigenes Format', '3:2', false],
    [2000, 1000, 'Eigenes Format', '2:1', false],
    [1000, 1001, 'Quadrat', '1:1', true],
    [1001, 1000, 'Quadrat', '1:1', false],
    [1270, 1000, 'Eigenes Format', '127:100', false], // just outside 4 % of 4:3
    [1283, 1000, 'Klassisch', '4:3', false],
  ];
  for (const [w, h, name, ratio, portrait] of cases) {
    assert.deepEqual(detectFormat(w, h), { name, ratio, portrait }, `${w}x${h}`);
  }
  assert.deepEqual(FORMATS.map((f) => f.ratio), ['9:16', '4:5', '1:1', '4:3', '16:9', '2.39:1']);
  assert.equal(gcd(1920, 1080), 120);
});

test('stage geometry and format tag', () => {
  const cases = [
    [1920, 1080, '100%', 'Querformat', '16:9 · 1920×1080'],
    [1080, 1920, 'calc(min(560px,60vh) * 0.5625)', 'Story / Reel', '9:16 · 1080×1920'],
    [1000, 1000, 'calc(min(560px,60vh) * 1)', 'Quadrat', '1:1 · 1000×1000'],
    [1000, 1001, `calc(min(560px,60vh) * ${1000 / 1001})`, 'Quadrat', '1:1 · 1000×1001'],
    [1001, 1000, '100%', 'Quadrat', '1:1 · 1001×1000'],
  ];
  for (const [w, h, maxWidth, tagName, tagDetail] of cases) {
    const f = stageFormat(w, h);
    assert.equal(f.aspectRatio, `${w} / ${h}`);
    assert.equal(f.maxWidth, maxWidth, `${w}x${h}`);
    assert.equal(f.tagName, tagName);
    assert.equal(f.tagDetail, tagDetail);
  }
  for (const [w, h] of [[0, 0], [NaN, 5], [640, 0], [Infinity, 1]]) assert.equal(validSize(w, h), false);
  assert.equal(validSize(1, 1), true);
});
