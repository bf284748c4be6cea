// Loudness levelling of a rendered sound: a gated block measure (no frequency
// weighting, channels averaged), a gain of at most ±15 dB towards the target, and a
// 5 ms look-ahead limiter that holds every sample at or below −1 dBFS.
import { SR } from './rate.js';

export const BLOCK = 19200; // 0.4 s
export const HOP = 9600; // 50 % overlap
export const ABS_GATE = 1e-7; // −70 dB
export const MAX_GAIN_DB = 15;
export const CEIL = Math.pow(10, -1 / 20);
export const LOOKAHEAD = Math.round(0.005 * SR); // 240 frames
export const RELEASE = Math.exp(-1 / (0.08 * SR));

/** Loudness target in dB of this measure: −14 (music) or −16 (speech), ±4 by `aLoud`. */
export const loudnessTarget = (s) => (s.aMode === 'music' ? -14 : -16) + ((s.aLoud - 50) / 50) * 4;

const db = (x) => 10 * Math.log10(x);
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

/** Number of whole blocks in n frames. */
export const blockCount = (n) => (n < BLOCK ? 0 : Math.floor((n - BLOCK) / HOP) + 1);

/**
 * Block values (mean square over all channels) of channel arrays chs with n frames.
 * Each block is two adjacent hops, so every sample is squared once.
 */
export function blockValues(chs, n) {
  const blocks = blockCount(n);
  if (!blocks) return [];
  const hops = new Float64Array(blocks + 1);
  for (const x of chs) {
    for (let h = 0; h <= blocks; h++) {
      let s = 0;
      const end = (h + 1) * HOP;
      for (let i = h * HOP; i < end; i++) s += x[i] * x[i];
      hops[h] += s;
    }
  }
  const out = new Array(blocks);
  for (let b = 0; b < blocks; b++) out[b] = (hops[b] + hops[b + 1]) / (BLOCK * chs.length);
  return out;
}

/** Gated loudness in dB, or null when no block is above the absolute gate. */
export function loudness(chs, n) {
  const kept = blockValues(chs, n).filter((v) => v > ABS_GATE);
  if (!kept.length) return null;
  let L = db(mean(kept));
  const loud = kept.filter((v) => db(v) > L - 10);
  if (loud.length) L = db(mean(loud));
  return L;
}

/**
 * Multiplies chs (n frames) by g and limits: each frame's needed gain is the
 * ceiling over its largest |sample·g|; the envelope is the least needed gain over
 * the frame and the next LOOKAHEAD frames (a sliding minimum over a monotonic
 * queue of a few hundred entries, not a list per frame); the applied gain drops
 * to the envelope at once and recovers with the release.
 */
export function limit(chs, n, g) {
  // Before the front is trimmed the queue may reach back one frame: LOOKAHEAD + 2.
  const W = LOOKAHEAD + 2;
  const qi = new Int32Array(W); // frame numbers, ring buffer
  const qv = new Float32Array(W); // their needed gains
  let head = 0, len = 0;
  const need = (i) => {
    let m = 0;
    for (const x of chs) {
      const v = Math.abs(x[i] * g);
      if (v > m) m = v;
    }
    return m > CEIL ? CEIL / m : 1;
  };
  const push = (j) => {
    const v = Math.fround(need(j));
    while (len && qv[(head + len - 1) % W] >= v) len--;
    qi[(head + len) % W] = j;
    qv[(head + len) % W] = v;
    len++;
  };
  for (let j = 0; j < Math.min(LOOKAHEAD, n); j++) push(j);
  let h = 1;
  for (let i = 0; i < n; i++) {
    if (i + LOOKAHEAD < n) push(i + LOOKAHEAD);
    while (qi[head] < i) { head = (head + 1) % W; len--; }
    const env = qv[head];
    h = env < h ? env : RELEASE * h + (1 - RELEASE) * env;
    const k = g * h;
    for (const x of chs) x[i] *= k;
  }
}

/**
 * Brings an AudioBuffer-like buf ({numberOfChannels, length, getChannelData}) to
 * target dB and limits it, in place. Sound with no block above the absolute gate
 * (also sound shorter than one block) is left unchanged.
 */
export function normalize(buf, target) {
  const n = buf.length;
  const chs = [];
  for (let c = 0; c < buf.numberOfChannels; c++) chs.push(buf.getChannelData(c));
  const L = loudness(chs, n);
  if (L === null) return;
  const gDb = Math.min(MAX_GAIN_DB, Math.max(-MAX_GAIN_DB, target - L));
  limit(chs, n, Math.pow(10, gDb / 20));
}
