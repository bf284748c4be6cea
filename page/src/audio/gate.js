// Noise gate processor: a downward expander (1:2.5 below the threshold, never lower
// than `range` dB) that runs on the audio rendering thread. This file is loaded into
// the audio worklet exactly as it stands (worklet.js), so it imports nothing and uses
// nothing of the page; node imports it for its tests.

export const GATE_NAME = 'ombrel-gate';

/** Parameters by name and default only; everything else keeps the standard's defaults. */
export const GATE_PARAMS = [
  { name: 'threshold', defaultValue: -46 },
  { name: 'range', defaultValue: 0 },
];

/** Fresh gate state: envelope (linear amplitude) and gain (linear). */
export const gateState = () => ({ e: 0, g: 1 });

/**
 * Runs one render quantum. `input` and `output` are lists of channel arrays (the
 * processor's first input and first output), T the threshold in dB, range the floor
 * in dB, sr the sample rate. An input without channels leaves output and state alone.
 */
export function gateQuantum(st, input, output, T, range, sr) {
  const nIn = input.length;
  if (nIn === 0) return;
  const F = Math.pow(10, range / 20);
  const a = Math.exp(-1 / (0.003 * sr));
  const r = Math.exp(-1 / (0.12 * sr));
  const ga = Math.exp(-1 / (0.005 * sr));
  const gr = Math.exp(-1 / (0.09 * sr));
  const in0 = input[0];
  const L = output[0], R = output[1];
  const inL = in0, inR = nIn > 1 ? input[1] : in0;
  const n = in0.length;
  let e = st.e, g = st.g;
  for (let i = 0; i < n; i++) {
    let m = 0;
    for (let c = 0; c < nIn; c++) {
      const v = Math.abs(input[c][i]);
      if (v > m) m = v;
    }
    e = m > e ? a * e + (1 - a) * m : r * e + (1 - r) * m;
    const D = 20 * Math.log10(e + 1e-9);
    const t = D >= T ? 1 : Math.max(F, Math.pow(10, (1.5 * (D - T)) / 20));
    g = t > g ? ga * g + (1 - ga) * t : gr * g + (1 - gr) * t;
    if (L) L[i] = inL[i] * g;
    if (R) R[i] = inR[i] * g;
  }
  st.e = e;
  st.g = g;
}

// Only inside an audio worklet: register the processor.
if (typeof registerProcessor === 'function') {
  registerProcessor(GATE_NAME, class extends AudioWorkletProcessor {
    static get parameterDescriptors() { return GATE_PARAMS; }

    constructor() {
      super();
      this.st = gateState();
    }

    process(inputs, outputs, p) {
      gateQuantum(this.st, inputs[0] || [], outputs[0], p.threshold[0], p.range[0], sampleRate);
      return true;
    }
  });
}
