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

test('time constants: envelope 3 ms up and 120 ms down, gain 5 ms open and 90 ms closed', () => {
  // A one-pole smoother goes 1 − 1/e of the way in its time constant.
  const E = 1 - Math.exp(-1);
  const run = (st, value, ms, range = -40) => {
    const n = Math.round((ms / 1000) * SR);
    const out = [new Float32Array(n), new Float32Array(n)];
    gateQuantum(st, [new Float32Array(n).fill(value)], out, -46, range, SR);
    return st;
  };
  const A = 0.5; // far above the threshold: the target gain is 1 throughout
  const cases = [
    ['envelope attack', run({ e: 0, g: 1 }, A, 3).e, A * E],
    ['envelope release', run({ e: A, g: 1 }, 0, 120).e, A * (1 - E)],
    ['gain opening', run({ e: A, g: 0.01 }, A, 5).g, 0.01 + 0.99 * E],
    // Silence with a floor of −40 dB (gain 0.01): the gain closes towards it.
    ['gain closing', run({ e: 0, g: 1 }, 0, 90).g, 1 - 0.99 * E],
  ];
  for (const [what, got, want] of cases) assert.ok(Math.abs(got - want) < 1e-6, `${what}: ${got}, not ${want}`);
});

test('an envelope exactly at the threshold targets unity; below it the gain falls 1.5 dB per dB', () => {
  const A = 0.01;
  // One sample with the envelope already at A: the envelope stays where it is.
  const step = (T, g) => {
    const st = { e: A, g };
    gateQuantum(st, [new Float32Array([A])], [new Float32Array(1), new Float32Array(1)], T, -40, SR);
    return st;
  };
  const at = 20 * Math.log10(step(-46, 1).e + 1e-9);
  const ga = Math.exp(-1 / (0.005 * SR));
  // [threshold relative to the envelope's level (dB), target gain the gain moves to from 0.5]
  for (const [dT, target] of [[0, 1], [-0.25, 1], [-3, 1], [1, Math.pow(10, -1.5 / 20)], [10, Math.pow(10, -15 / 20)]]) {
    const g = step(at + dT, 0.5).g;
    const want = target > 0.5 ? ga * 0.5 + (1 - ga) * target : Math.exp(-1 / (0.09 * SR)) * 0.5 + (1 - Math.exp(-1 / (0.09 * SR))) * target;
    assert.ok(Math.abs(g - want) < 1e-12, `threshold ${dT} dB above the level: gain ${g}, not ${want}`);
  }
});
