// The sound chain: rumble filter, hum notches, noise gate, tone filters, compressor,
// make-up gain and limiter. One chain per audio context; `setChain` sets every
// parameter from a settings record, so the live monitor and each offline render
// apply the same sound.
import { GATE_NAME } from './gate.js';
import { MIXDOWN_NAME } from './mixdown.js';

/** Filters in signal order: field, type, frequency (Hz), Q (absent: the standard's default). */
export const FILTERS = Object.freeze([
  ['hp', 'highpass', 80, 0.7],
  ['h', 'peaking', 50, 12],
  ['h', 'peaking', 100, 12],
  ['h', 'peaking', 150, 12],
  ['low', 'lowshelf', 160],
  ['mud', 'peaking', 320, 1],
  ['pres', 'peaking', 3500, 0.9],
  ['sib', 'peaking', 6800, 2],
  ['air', 'highshelf', 10000],
]);

/** The limiter, set once when the chain is built. */
export const LIMITER = Object.freeze({ threshold: -1, ratio: 20, attack: 0.001, release: 0.05, knee: 0 });

function filter(ctx, type, freq, q) {
  const f = ctx.createBiquadFilter();
  f.type = type;
  f.frequency.value = freq;
  if (q !== undefined) f.Q.value = q;
  return f;
}

/**
 * Builds the chain on ctx (real-time or offline) with the noise gate loaded from
 * gateURL. A context without audio worklets, or a module or node that fails, gives a
 * chain without the gate (`gate` null), silently. Connects neither input nor output.
 */
export async function buildChain(ctx, gateURL) {
  const n = { h: [] };
  for (const [key, type, freq, q] of FILTERS) {
    const f = filter(ctx, type, freq, q);
    if (key === 'h') n.h.push(f);
    else n[key] = f;
  }
  n.comp = ctx.createDynamicsCompressor();
  n.makeup = ctx.createGain();
  n.lim = ctx.createDynamicsCompressor();
  n.gate = null;
  try {
    await ctx.audioWorklet.addModule(gateURL);
    n.gate = new AudioWorkletNode(ctx, GATE_NAME, { outputChannelCount: [2] });
  } catch (e) {
    console.warn('noise gate unavailable; the chain runs without it', e);
  }
  for (const [k, v] of Object.entries(LIMITER)) n.lim[k].value = v;
  const order = [n.hp, ...n.h, n.gate, n.low, n.mud, n.pres, n.sib, n.air, n.comp, n.makeup, n.lim].filter(Boolean);
  for (let i = 1; i < order.length; i++) order[i - 1].connect(order[i]);
  // Stereo in any case: the gate has two outputs. Sources come mixed down
  // (buildMixdown); without that node the standard's speaker rules apply here.
  n.hp.channelCount = 2;
  n.hp.channelCountMode = 'explicit';
  n.hp.channelInterpretation = 'speakers';
  n.input = n.hp;
  n.output = n.lim;
  return n;
}

/**
 * The node that mixes a source of any channel count to stereo (mixdown.js), loaded
 * from url on ctx (real-time or offline). Where the worklet cannot be had, a gain
 * node that mixes by the standard's speaker rules alone stands in. Connects nothing.
 */
export async function buildMixdown(ctx, url) {
  try {
    await ctx.audioWorklet.addModule(url);
    return new AudioWorkletNode(ctx, MIXDOWN_NAME, {
      outputChannelCount: [2], channelCountMode: 'max', channelInterpretation: 'discrete',
    });
  } catch (e) {
    console.warn('channel mixdown unavailable; the standard\'s speaker rules apply', e);
    const g = ctx.createGain();
    g.channelCount = 2;
    g.channelCountMode = 'explicit';
    g.channelInterpretation = 'speakers';
    return g;
  }
}

let latency = null;
/**
 * Frames by which the chain delays its sound at rate sr: the compressors' fixed
 * look-ahead (the standard leaves it to the engine), measured once per page with an
 * impulse through two of them in series, as in the chain.
 */
export function chainLatency(sr) {
  if (!latency) {
    latency = (async () => {
      const n = 4096;
      const ctx = new OfflineAudioContext(1, n, sr);
      const b = ctx.createBuffer(1, n, sr);
      b.getChannelData(0)[0] = 0.01; // far below any threshold
      const src = ctx.createBufferSource();
      src.buffer = b;
      src.connect(ctx.createDynamicsCompressor()).connect(ctx.createDynamicsCompressor()).connect(ctx.destination);
      src.start(0);
      const out = (await ctx.startRendering()).getChannelData(0);
      let at = 0;
      for (let i = 1; i < n; i++) if (Math.abs(out[i]) > Math.abs(out[at])) at = i;
      return at;
    })();
  }
  return latency;
}

/**
 * Every variable parameter of the chain for settings record s: a flat record of
 * plain values (gains and thresholds in dB, frequencies in Hz, times in s; `makeup`
 * linear; `range` the gate's floor in dB).
 */
export function chainValues(s) {
  const on = !!s.aOn;
  const St = on ? s.aStrength / 100 : 0;
  const v = (k) => s[k] / 100;
  const music = s.aMode === 'music';
  const comp = on && !!s.aComp;
  const loud = on ? (v('aLoud') - 0.5) * 8 : 0;
  const common = { hum: on && s.aHum ? -30 : 0 };
  if (music) {
    return {
      ...common,
      hp: 28,
      range: 0,
      lowF: 100, low: (v('aBass') - 0.5) * 8 * St,
      mudF: 280, mud: -1.5 * St,
      pres: 1.5 * v('aClar') * St,
      sib: -1.5 * St,
      air: 4 * v('aClar') * St,
      thr: comp ? -16 - 8 * St : 0,
      ratio: comp ? 1.5 + 1.5 * St : 1,
      attack: 0.02, release: 0.25, knee: 10,
      makeupDb: on ? loud + (comp ? 2.5 * St : 0) : 0,
    };
  }
  return {
    ...common,
    hp: 80,
    range: on ? -40 * (1 - v('aBg')) * St : 0,
    lowF: 160, low: (v('aWarm') - 0.5) * 8 * St,
    mudF: 320, mud: -4 * v('aSpeech') * St,
    pres: 6 * v('aSpeech') * St,
    sib: -9 * v('aSib') * St,
    air: 3 * v('aSpeech') * St,
    thr: comp ? -12 - 16 * St : 0,
    ratio: comp ? 1 + 3 * St : 1,
    attack: 0.005, release: 0.15, knee: 8,
    makeupDb: on ? loud + 5 * St + (comp ? 3 * St : 0) : 0,
  };
}

/**
 * Sets chain n from settings record s. Plain values only, no ramps: a change acts
 * at the next render quantum as a step.
 */
export function setChain(n, s) {
  const x = chainValues(s);
  for (const f of n.h) f.gain.value = x.hum;
  n.hp.frequency.value = x.hp;
  if (n.gate) n.gate.parameters.get('range').value = x.range;
  n.low.frequency.value = x.lowF;
  n.low.gain.value = x.low;
  n.mud.frequency.value = x.mudF;
  n.mud.gain.value = x.mud;
  n.pres.gain.value = x.pres;
  n.sib.gain.value = x.sib;
  n.air.gain.value = x.air;
  n.comp.threshold.value = x.thr;
  n.comp.ratio.value = x.ratio;
  n.comp.attack.value = x.attack;
  n.comp.release.value = x.release;
  n.comp.knee.value = x.knee;
  n.makeup.gain.value = Math.pow(10, x.makeupDb / 20);
}
