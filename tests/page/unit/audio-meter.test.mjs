import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rms, litSegments, segClass, paintMeter } from '../../../page/src/audio/meter.js';

const lin = (db) => Math.pow(10, db / 20);

test('lit segments at the boundary levels', () => {
  const cases = [
    [null, 0], // silence
    [-60, 0], [-47.21, 0], [-47.19, 1], [-24, 15],
    [-4.01, 27], [-3.99, 28], [-3, 28], [-2.41, 28], [-2.39, 29], [-0.81, 29], [-0.79, 30], [0, 30], [6, 30],
  ];
  for (const [db, k] of cases) assert.equal(litSegments(db === null ? 0 : lin(db)), k, `${db} dBFS`);
});

test('segment classes: lit from the first, the top three hot; paint writes only changes', () => {
  const row = (k) => Array.from({ length: 30 }, (_, i) => segClass(i, k));
  assert.deepEqual(row(28), [...Array(27).fill('on'), 'hot', '', '']);
  assert.deepEqual(row(30), [...Array(27).fill('on'), 'hot', 'hot', 'hot']);
  assert.deepEqual(row(0), Array(30).fill(''));
  let writes = 0;
  const segs = Array.from({ length: 30 }, () => {
    let c = '';
    return { get className() { return c; }, set className(v) { writes++; c = v; } };
  });
  paintMeter(segs, 28);
  assert.equal(writes, 28);
  paintMeter(segs, 28);
  assert.equal(writes, 28, 'an unchanged level writes nothing');
  paintMeter(segs, 0);
  assert.deepEqual(segs.map((s) => s.className), Array(30).fill(''));
});

test('RMS of a sine is its amplitude over √2', () => {
  const buf = new Float32Array(1024).map((_, i) => 0.5 * Math.sin((2 * Math.PI * 8 * i) / 1024));
  assert.ok(Math.abs(rms(buf) - 0.5 / Math.SQRT2) < 1e-6);
  assert.equal(rms(new Float32Array(1024)), 0);
});
