// Mixdown of any channel count to stereo, ahead of the sound chain and the original
// sound. The standard's speaker rules cover only 1, 2, 4 and 6 channels and keep
// channels 0 and 1 of any other count, which silences a 5.0 or 7.1 voice in the
// centre. This file is loaded into the audio worklet exactly as it stands
// (worklet.js), so it imports nothing and uses nothing of the page; node imports it
// for its tests.

export const MIXDOWN_NAME = 'qrn-mixdown';

const H = Math.SQRT1_2;

/**
 * Channel layouts by count, in the order the engine decodes them: L, R front; C
 * centre (also back centre); S a surround (side or back) of the side it names; X the
 * low-frequency channel. 1, 2, 4 and 6 follow the standard's speaker layouts.
 */
export const LAYOUTS = Object.freeze({
  3: ['L', 'R', 'C'],
  5: ['L', 'R', 'C', 'SL', 'SR'],
  7: ['L', 'R', 'C', 'X', 'C', 'SL', 'SR'],
  8: ['L', 'R', 'C', 'X', 'SL', 'SR', 'SL', 'SR'],
});

/** Weight into [left, right] of one channel of the extended layouts: as the standard's 5.1 rule. */
const WEIGHT = { L: [1, 0], R: [0, 1], C: [H, H], SL: [H, 0], SR: [0, H], X: [0, 0] };

/**
 * The stereo mix of n channels: [left weights, right weights], one weight per input
 * channel. 1: mono to both sides; 2: as it is; 4 (quad): front and surround of a side
 * at half each; 6 (5.1): the standard's rule; 3, 5, 7 and 8 extend the 5.1 rule;
 * any other count has no known layout and gives each channel the same weight, 1/n,
 * into both sides.
 */
export function mixMatrix(n) {
  if (n === 1) return [[1], [1]];
  if (n === 2) return [[1, 0], [0, 1]];
  if (n === 4) return [[0.5, 0, 0.5, 0], [0, 0.5, 0, 0.5]];
  if (n === 6) return [[1, 0, H, 0, H, 0], [0, 1, H, 0, 0, H]];
  const lay = LAYOUTS[n];
  if (lay) return [lay.map((k) => WEIGHT[k][0]), lay.map((k) => WEIGHT[k][1])];
  return [new Array(n).fill(1 / n), new Array(n).fill(1 / n)];
}

/**
 * Mixes one quantum: `input` a list of channel arrays (any count), `output` two
 * channel arrays. An input without channels leaves the output as it is (silent).
 * `cache` keeps the matrix of the last channel count seen.
 */
export function mixQuantum(input, output, cache = {}) {
  const n = input.length;
  if (n === 0) return;
  if (cache.n !== n) {
    cache.n = n;
    cache.m = mixMatrix(n);
  }
  for (let o = 0; o < 2; o++) {
    const out = output[o];
    if (!out) continue;
    const w = cache.m[o];
    out.fill(0);
    for (let c = 0; c < n; c++) {
      const k = w[c];
      if (k === 0) continue;
      const x = input[c];
      for (let i = 0; i < out.length; i++) out[i] += k * x[i];
    }
  }
}

// Only inside an audio worklet: register the processor.
if (typeof registerProcessor === 'function') {
  registerProcessor(MIXDOWN_NAME, class extends AudioWorkletProcessor {
    constructor() {
      super();
      this.cache = {};
    }

    process(inputs, outputs) {
      mixQuantum(inputs[0] || [], outputs[0], this.cache);
      return true;
    }
  });
}
