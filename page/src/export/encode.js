// The pure rules of the video encoding: codec choice, bitrate, key frames, the
// frame grid of a joined export, fit, sound pieces and the WAV side file.
import { QUAL } from './decode.js';
import { SR } from '../audio/rate.js';

export { SR };

export const VIDEO_CODECS = Object.freeze([
  'avc1.640034', 'avc1.640033', 'avc1.64002a', 'avc1.640028', 'avc1.4d0028', 'avc1.42e01f',
  'vp09.00.51.08', 'vp09.00.41.08',
]);

export const AAC = Object.freeze({ codec: 'mp4a.40.2', sampleRate: SR, numberOfChannels: 2, bitrate: 256000 });
export const OPUS = Object.freeze({ codec: 'opus', sampleRate: SR, numberOfChannels: 2, bitrate: 192000 });

export const NO_CODEC_TEXT = 'Dieser Browser kann in dieser Größe kein Video kodieren.';
export const NO_SOUND_TEXT = 'Ton-Export geht hier nicht. Bitte Chrome nehmen.';

/** Bits per second for quality qual at W × H and fps. */
export const bitrate = (qual, W, H, fps) => Math.round(QUAL[qual] * W * H * fps);

/** The encoder configurations in the order they are asked about. */
export function videoConfigs(W, H, rate, fps) {
  const out = [];
  for (const codec of VIDEO_CODECS) {
    if (codec.startsWith('avc1')) {
      for (const hardwareAcceleration of ['prefer-hardware', 'no-preference']) {
        out.push({ codec, width: W, height: H, bitrate: rate, framerate: fps, hardwareAcceleration, avc: { format: 'avc' }, bitrateMode: 'variable' });
      }
    } else {
      out.push({ codec, width: W, height: H, bitrate: rate, framerate: fps });
    }
  }
  return out;
}

/**
 * The first configuration that `supported(cfg)` (a promise of true or false) accepts,
 * with its kind, or null. A question that fails counts as not supported.
 */
export async function chooseVideo(W, H, rate, fps, supported) {
  for (const cfg of videoConfigs(W, H, rate, fps)) {
    let ok = false;
    try {
      ok = !!(await supported(cfg));
    } catch {
      ok = false;
    }
    if (ok) return { cfg, vcodec: cfg.codec.startsWith('avc1') ? 'avc' : 'vp9' };
  }
  return null;
}

/** AAC when `supported` accepts it, else Opus without asking. */
export async function chooseAudio(supported) {
  try {
    if (await supported(AAC)) return { cfg: { ...AAC }, acodec: 'aac' };
  } catch { /* counts as not supported */ }
  return { cfg: { ...OPUS }, acodec: 'opus' };
}

/** Key-frame interval in frames: about every two seconds. */
export const keyInterval = (fps) => Math.max(1, Math.round(2 * fps));

/** Fit factors that show a w × h picture whole and centred in a W × H frame. */
export function fitFactors(w, h, W, H) {
  const as = w / h;
  const ao = W / H;
  return as > ao ? [1, as / ao] : [ao / as, 1];
}

/** Sample position (48 kHz) of a time in µs. */
export const samplesAt = (us) => Math.round((us / 1e6) * SR);

/**
 * Output frames of one source frame at ts with duration du on the frame grid of a
 * joined export: [times], and the grid position after them. `pos` is where the grid
 * stands.
 */
export function gridFrames(pos, ts, du, fps) {
  const tick = 1e6 / fps;
  const out = [];
  while (pos < ts + du - 1) {
    out.push(pos);
    pos += tick;
  }
  return { times: out, pos, tick };
}

/** Signed 16-bit value of a sample, clamped, the fraction cut toward 0. */
export function toPcm16(v) {
  const c = v < -1 ? -1 : v > 1 ? 1 : v || 0;
  return (c < 0 ? c * 32768 : c * 32767) | 0;
}

/**
 * Fills plane (n samples) with one channel's sound for the piece that starts at the
 * audio clock aPos; the clip's sound `data` starts at clipStart. Outside it: silence.
 */
export function fillPlane(plane, n, data, aPos, clipStart) {
  const k0 = aPos - clipStart;
  for (let i = 0; i < n; i++) {
    const k = k0 + i;
    plane[i] = data && k >= 0 && k < data.length ? data[k] : 0;
  }
  return plane;
}

/** The 44-byte header of a 48 kHz 16-bit stereo WAV file with bytes of samples. */
export function wavHeader(bytes) {
  const b = new ArrayBuffer(44);
  const v = new DataView(b);
  const tag = (o, s) => { for (let i = 0; i < 4; i++) v.setUint8(o + i, s.charCodeAt(i)); };
  tag(0, 'RIFF');
  v.setUint32(4, 36 + bytes, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 2, true);
  v.setUint32(24, SR, true);
  v.setUint32(28, SR * 4, true);
  v.setUint16(32, 4, true);
  v.setUint16(34, 16, true);
  tag(36, 'data');
  v.setUint32(40, bytes, true);
  return new Uint8Array(b);
}

/** Stem of the temporary pair of the PCM path. */
export function tmpStem(now = Date.now(), rnd = Math.random()) {
  return `.qrn-${now.toString(36)}${rnd.toString(36).split('.')[1]?.slice(0, 5) || ''}`;
}

const bytesOf = (d) => (ArrayBuffer.isView(d) ? new Uint8Array(d.buffer, d.byteOffset, d.byteLength) : new Uint8Array(d));

/**
 * The sequence and picture parameter sets of an avcC description as NAL units with
 * the length prefix the samples use, or null for a description that does not parse.
 */
export function avcParamSets(desc) {
  const b = bytesOf(desc);
  if (b.length < 7 || b[0] !== 1) return null;
  const lenSize = (b[4] & 3) + 1;
  const nals = [];
  let p = 5;
  for (const mask of [0x1f, 0xff]) {
    if (p >= b.length) return null;
    const count = b[p++] & mask;
    for (let i = 0; i < count; i++) {
      if (p + 2 > b.length) return null;
      const n = (b[p] << 8) | b[p + 1];
      p += 2;
      if (p + n > b.length) return null;
      nals.push(b.subarray(p, p + n));
      p += n;
    }
  }
  const out = new Uint8Array(nals.reduce((t, n) => t + lenSize + n.length, 0));
  let o = 0;
  for (const n of nals) {
    for (let k = lenSize - 1; k >= 0; k--) out[o++] = (n.length >>> (8 * k)) & 0xff;
    out.set(n, o);
    o += n.length;
  }
  return out;
}

/**
 * Parameter sets that one H.264 key frame needs in band: the file keeps the first key
 * frame's description only, and some encoders give every later key frame new parameter
 * sets under other ids, which a decoder would otherwise never see. `state.desc` holds
 * the first description, `state.last` the latest (encoders name it only when it
 * changes). Returns the chunk's data, prefixed where needed.
 */
export function withParamSets(state, data, desc) {
  if (desc) state.last = bytesOf(desc).slice();
  const b = state.last;
  if (!b) return data;
  if (!state.desc) {
    state.desc = b;
    return data;
  }
  if (b.length === state.desc.length && b.every((x, i) => x === state.desc[i])) return data;
  const ps = avcParamSets(b);
  if (!ps) return data;
  const out = new Uint8Array(ps.length + data.length);
  out.set(ps);
  out.set(data, ps.length);
  return out;
}
