import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildChain, buildMixdown, setChain, FILTERS, LIMITER } from '../../../page/src/audio/chain.js';
import { DEF } from '../../../page/src/core/settings.js';

// A stand-in audio context: nodes whose parameters are bare values (no ramp methods,
// so any scheduled change would throw) and that record their connections.
const param = (value) => ({ value });
function mockCtx({ worklet = true, moduleFails = false } = {}) {
  const made = [];
  const node = (kind, params) => {
    const n = { kind, to: [], connect(t) { this.to.push(t); return t; } };
    for (const [k, v] of Object.entries(params)) n[k] = param(v);
    made.push(n);
    return n;
  };
  const ctx = {
    made,
    createBiquadFilter: () => Object.assign(node('biquad', { frequency: 350, Q: 1, gain: 0 }), { type: 'lowpass' }),
    createDynamicsCompressor: () => node('comp', { threshold: -24, ratio: 12, attack: 0.003, release: 0.25, knee: 30 }),
    createGain: () => node('gain', { gain: 1 }),
  };
  if (worklet) {
    ctx.audioWorklet = { addModule: async (url) => { if (moduleFails) throw new Error(`cannot load ${url}`); ctx.loaded = url; } };
  }
  return ctx;
}
globalThis.AudioWorkletNode = class {
  constructor(ctx, name, opts) {
    Object.assign(this, { kind: 'gate', name, opts, to: [], ctx });
    this.parameters = new Map([['threshold', param(-46)], ['range', param(0)]]);
  }
  connect(t) { this.to.push(t); return t; }
};

/** The chain's nodes from input to output along the connections. */
function path(n) {
  const seq = [n.input];
  while (seq.at(-1).to.length) {
    assert.equal(seq.at(-1).to.length, 1, 'each stage feeds one next stage');
    seq.push(seq.at(-1).to[0]);
  }
  return seq;
}

test('buildChain: filter table, fixed limiter, signal order, with and without the gate', async () => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const opts of [{}, { worklet: false }, { moduleFails: true }]) {
      const ctx = mockCtx(opts);
      const n = await buildChain(ctx, 'blob:gate');
      const withGate = opts.worklet !== false && !opts.moduleFails;
      const order = [n.hp, ...n.h, ...(withGate ? [n.gate] : []), n.low, n.mud, n.pres, n.sib, n.air, n.comp, n.makeup, n.lim];
      const name = (x) => Object.keys(n).find((k) => n[k] === x) || `h${n.h.indexOf(x)}`;
      assert.deepEqual(path(n).map(name), order.map(name), JSON.stringify(opts));
      assert.equal(n.input, n.hp);
      assert.equal(n.output, n.lim);
      assert.equal(n.output.to.length, 0, 'the output is left for the caller');
      if (withGate) {
        assert.equal(ctx.loaded, 'blob:gate');
        assert.equal(n.gate.name, 'ombrel-gate');
        assert.deepEqual(n.gate.opts, { outputChannelCount: [2] });
      } else {
        assert.equal(n.gate, null);
      }
      const filters = [n.hp, ...n.h, n.low, n.mud, n.pres, n.sib, n.air];
      assert.deepEqual(filters.map((f) => [f.type, f.frequency.value, f.Q.value]), [
        ['highpass', 80, 0.7], ['peaking', 50, 12], ['peaking', 100, 12], ['peaking', 150, 12],
        ['lowshelf', 160, 1], ['peaking', 320, 1], ['peaking', 3500, 0.9], ['peaking', 6800, 2], ['highshelf', 10000, 1],
      ]);
      assert.equal(FILTERS.length, filters.length);
      assert.deepEqual(Object.fromEntries(Object.keys(LIMITER).map((k) => [k, n.lim[k].value])),
        { threshold: -1, ratio: 20, attack: 0.001, release: 0.05, knee: 0 });
      // The compressor keeps the standard's defaults until setChain.
      assert.equal(n.comp.threshold.value, -24);
    }
  } finally {
    console.warn = warn;
  }
});

test('buildMixdown: the worklet that takes every channel, or the standard speaker rules where it cannot be had', async () => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const opts of [{}, { worklet: false }, { moduleFails: true }]) {
      const ctx = mockCtx(opts);
      const m = await buildMixdown(ctx, 'blob:mixdown');
      assert.equal(m.to.length, 0, 'connects nothing');
      if (opts.worklet !== false && !opts.moduleFails) {
        assert.equal(ctx.loaded, 'blob:mixdown');
        assert.equal(m.name, 'qrn-mixdown');
        // Its input must keep all of a source's channels, not the standard's stereo mix of them.
        assert.deepEqual(m.opts, { outputChannelCount: [2], channelCountMode: 'max', channelInterpretation: 'discrete' });
      } else {
        assert.equal(m.kind, 'gain', JSON.stringify(opts));
        assert.deepEqual([m.channelCount, m.channelCountMode, m.channelInterpretation, m.gain.value], [2, 'explicit', 'speakers', 1]);
      }
    }
  } finally {
    console.warn = warn;
  }
});

/** Every parameter that setChain touches, read back from the nodes. */
function readBack(n) {
  return {
    hum: n.h.map((f) => f.gain.value),
    hp: n.hp.frequency.value,
    range: n.gate ? n.gate.parameters.get('range').value : null,
    low: [n.low.frequency.value, n.low.gain.value],
    mud: [n.mud.frequency.value, n.mud.gain.value],
    pres: [n.pres.frequency.value, n.pres.gain.value],
    sib: [n.sib.frequency.value, n.sib.gain.value],
    air: [n.air.frequency.value, n.air.gain.value],
    comp: ['threshold', 'ratio', 'attack', 'release', 'knee'].map((k) => n.comp[k].value),
    makeup: n.makeup.gain.value,
  };
}

const near = (a, b, what) => {
  if (typeof a === 'number') assert.ok(Math.abs(a - b) < 5e-4, `${what}: ${a} ≠ ${b}`);
  else if (a === null || b === null) assert.equal(a, b, what);
  else a.forEach((x, i) => near(x, b[i], `${what}[${i}]`));
};

test('setChain: the worked values of both modes, sound off, strength 0 and hum', async () => {
  const speech = { ...DEF, aMode: 'speech' };
  const neutral = { hum: [0, 0, 0], pres: [3500, 0], sib: [6800, 0], air: [10000, 0] };
  const cases = [
    ['music defaults', DEF, {
      hum: [0, 0, 0], hp: 28, range: 0, low: [100, 0], mud: [280, -1.05], pres: [3500, 0.525], sib: [6800, -1.05],
      air: [10000, 1.4], comp: [-21.6, 2.55, 0.02, 0.25, 10], makeup: 1.2232,
    }],
    ['speech defaults', speech, {
      hum: [0, 0, 0], hp: 80, range: -23.8, low: [160, 0], mud: [320, -1.96], pres: [3500, 2.94], sib: [6800, -2.52],
      air: [10000, 1.47], comp: [-23.2, 3.1, 0.005, 0.15, 8], makeup: 1.9055,
    }],
    ['music, sound off', { ...DEF, aOn: false, aHum: true, aLoud: 100 }, {
      ...neutral, hp: 28, range: 0, low: [100, 0], mud: [280, 0], comp: [0, 1, 0.02, 0.25, 10], makeup: 1,
    }],
    ['speech, sound off', { ...speech, aOn: false, aBg: 0 }, {
      ...neutral, hp: 80, range: 0, low: [160, 0], mud: [320, 0], comp: [0, 1, 0.005, 0.15, 8], makeup: 1,
    }],
    // Strength 0: only the hum notches, the make-up by aLoud and, in music mode,
    // the compressor's base setting (−16 dB, 1.5:1) are left.
    ['music, strength 0, hum, loud 100', { ...DEF, aStrength: 0, aHum: true, aLoud: 100 }, {
      ...neutral, hum: [-30, -30, -30], hp: 28, range: 0, low: [100, 0], mud: [280, 0],
      comp: [-16, 1.5, 0.02, 0.25, 10], makeup: Math.pow(10, 4 / 20),
    }],
    ['speech, strength 0, hum, loud 0', { ...speech, aStrength: 0, aHum: true, aLoud: 0, aBg: 0 }, {
      ...neutral, hum: [-30, -30, -30], hp: 80, range: 0, low: [160, 0], mud: [320, 0],
      comp: [-12, 1, 0.005, 0.15, 8], makeup: Math.pow(10, -4 / 20),
    }],
    ['speech, full strength, no background kept, comp off', { ...speech, aStrength: 100, aBg: 0, aComp: false, aWarm: 100, aSib: 100 }, {
      hum: [0, 0, 0], hp: 80, range: -40, low: [160, 4], mud: [320, -2.8], pres: [3500, 4.2], sib: [6800, -9],
      air: [10000, 2.1], comp: [0, 1, 0.005, 0.15, 8], makeup: Math.pow(10, 5 / 20),
    }],
    ['music, full strength, bass and clarity up', { ...DEF, aStrength: 100, aBass: 100, aClar: 100, aLoud: 0 }, {
      hum: [0, 0, 0], hp: 28, range: 0, low: [100, 4], mud: [280, -1.5], pres: [3500, 1.5], sib: [6800, -1.5],
      air: [10000, 4], comp: [-24, 3, 0.02, 0.25, 10], makeup: Math.pow(10, -1.5 / 20),
    }],
    ['any mode but music counts as speech', { ...DEF, aMode: 'talk' }, { hp: 80 }],
  ];
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const worklet of [true, false]) {
      const n = await buildChain(mockCtx({ worklet }), 'blob:gate');
      for (const [name, s, want] of cases) {
        setChain(n, s);
        const got = readBack(n);
        for (const k of Object.keys(want)) {
          near(got[k], k === 'range' && !worklet ? null : want[k], `${name}, ${k}${worklet ? '' : ' (no gate)'}`);
        }
      }
    }
  } finally {
    console.warn = warn;
  }
});
