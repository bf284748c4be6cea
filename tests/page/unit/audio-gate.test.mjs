import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gateQuantum, gateState, GATE_PARAMS } from '../../../page/src/audio/gate.js';

const SR = 48000;
const Q = 128;

/** Runs the gate over `quanta` quanta of a constant-magnitude signal (±amp alternating); returns the state. */
function settle(levelDb, range, { quanta = 500, T = -46 } = {}) {
  const amp = Math.pow(10, levelDb / 20);
  const st = gateState();
  const x = new Float32Array(Q).map((_, i) => (i % 2 ? -amp : amp));
  const out = [new Float32Array(Q), new Float32Array(Q)];
  for (let q = 0; q < quanta; q++) gateQuantum(st, [x, x], out, T, range, SR);
  return { st, out, amp };
}

test('settled gain: 1.5 dB less per dB below the threshold, never under the range', () => {
  // [level dB, range dB, settled gain dB]; threshold −46.
  const cases = [
    [-20, -40, 0], [-46, -40, 0], [-45.5, -20, 0],
    [-50, -40, -6], [-56, -40, -15], [-56, -10, -10],
    [-66, -40, -30], [-80, -40, -40], [-80, -20, -20], [-100, -23.8, -23.8],
    [-60, 0, 0], [-100, 0, 0],
  ];
  for (const [level, range, want] of cases) {
    const { st, out, amp } = settle(level, range);
    assert.ok(Math.abs(20 * Math.log10(st.g) - want) < 0.01, `${level} dB, range ${range}: gain ${20 * Math.log10(st.g)}`);
    assert.ok(Math.abs(Math.abs(out[0][Q - 1]) - amp * st.g) < 1e-6 * amp, 'output is input times gain');
  }
  // A quiet start: the gain closes with 90 ms, so after 90 ms it has gone about 63 % of the way.
  const { st } = settle(-100, -40, { quanta: Math.round((0.09 * SR) / Q) });
  const share = (1 - st.g) / (1 - 0.01);
  assert.ok(share > 0.55 && share < 0.7, `closed ${share} of the way after 90 ms`);
});

test('a range of 0 passes any input unchanged; a mono input feeds both outputs alike', () => {
  let seed = 7;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 2 - 1;
  const st = gateState();
  for (let q = 0; q < 50; q++) {
    const x = new Float32Array(Q).map(() => rnd() * (q % 3 ? 0.001 : 0.5));
    const y = new Float32Array(Q).map(() => rnd() * 0.0001);
    const out = [new Float32Array(Q), new Float32Array(Q)];
    gateQuantum(st, [x, y], out, -46, 0, SR);
    assert.deepEqual(out, [x, y]);
  }
  const mono = gateState();
  const x = new Float32Array(Q).map((_, i) => Math.sin(i / 5) * 0.002);
  const out = [new Float32Array(Q), new Float32Array(Q)];
  gateQuantum(mono, [x], out, -46, -40, SR);
  assert.deepEqual(out[1], out[0]);
  assert.ok(out[0].some((v, i) => v !== 0 && v !== x[i]), 'the gate acted on the mono input');
});

test('no input channels: output and state stay as they were', () => {
  const st = { e: 0.3, g: 0.5 };
  const out = [new Float32Array(Q).fill(9), new Float32Array(Q).fill(9)];
  gateQuantum(st, [], out, -46, -40, SR);
  assert.deepEqual(st, { e: 0.3, g: 0.5 });
  assert.ok(out.every((c) => c.every((v) => v === 9)));
  assert.deepEqual(GATE_PARAMS, [{ name: 'threshold', defaultValue: -46 }, { name: 'range', defaultValue: 0 }]);
});

test('the level follows the loudest channel', () => {
  // Left silent, right loud: the gate stays open as for the right channel alone.
  const amp = 0.1;
  const st = gateState();
  const z = new Float32Array(Q);
  const x = new Float32Array(Q).fill(amp);
  const out = [new Float32Array(Q), new Float32Array(Q)];
  for (let q = 0; q < 300; q++) gateQuantum(st, [z, x], out, -46, -40, SR);
  assert.ok(st.g > 0.9999);
});
