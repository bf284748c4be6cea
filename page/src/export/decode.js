// Input side of the fast export: probing an MP4/MOV clip and decoding its video
// frame by frame in display order (demultiplexer: global MP4Box; decoder: WebCodecs).
import { chk } from './stop.js';
import { MAC } from './bridge.js';
import { sleep } from '../core/util.js';

/** Export quality in bits per pixel per frame. */
export const QUAL = Object.freeze({ max: 0.3, high: 0.17, small: 0.07 });

export const SLICE = 4194304;
const BATCH = 60;
const READ_AHEAD = 120;
const DECODE_QUEUE = 10;

/** Even size of at least 2; halves round up, so odd numbers go to the next even one. */
export const even = (x) => Math.max(2, Math.round(x / 2) * 2);

/** Quarter turns of a track header's matrix (a, b in 16.16 fixed point); none gives 0. */
export function trackRotation(m) {
  if (!m || m.length < 2) return 0;
  const deg = (Math.round((Math.atan2(m[1] / 65536, m[0] / 65536) * 180) / Math.PI) + 360) % 360;
  return { 90: 1, 180: 2, 270: 3 }[deg] || 0;
}

/** Average frame rate of a track, not rounded; 25 when it cannot be told. */
export function trackFps(nbSamples, samplesDuration, timescale) {
  const f = nbSamples && samplesDuration ? nbSamples / (samplesDuration / timescale) : 25;
  return Number.isFinite(f) && f > 0 ? f : 25;
}

/** True when the web view can run the fast export at all. */
export function canFast() {
  const g = globalThis;
  return typeof g.VideoEncoder === 'function' && typeof g.VideoDecoder === 'function' &&
    (typeof g.AudioEncoder === 'function' || MAC) && !!g.MP4Box && !!g.Mp4Muxer;
}

/** The decoder configuration record (box body) of track id, or undefined. */
export function trackDesc(mp4, id) {
  const trak = mp4.getTrackById(id);
  const entries = trak?.mdia?.minf?.stbl?.stsd?.entries || [];
  const { DataStream, Endianness } = globalThis.MP4Box;
  const big = Endianness ? Endianness.BIG_ENDIAN : DataStream.BIG_ENDIAN;
  for (const e of entries) {
    const box = e.avcC || e.hvcC || e.vpcC || e.av1C;
    if (!box) continue;
    const s = new DataStream(undefined, 0, big);
    box.write(s);
    return new Uint8Array(s.buffer, 8);
  }
  return undefined;
}

async function readSlice(file, off) {
  const buf = await file.slice(off, Math.min(file.size, off + SLICE)).arrayBuffer();
  buf.fileStart = off;
  return buf;
}

/** The next reading position by the plain rule: forward only. */
const forward = (next, off, len) => (typeof next === 'number' && next > off ? next : off + len);

/** Reads file slices into the demultiplexer until it knows the tracks; resolves the info or null. */
async function readInfo(mp4, file, state) {
  let off = 0;
  while (!state.info && !state.err && off < file.size) {
    const buf = await readSlice(file, off);
    const next = mp4.appendBuffer(buf);
    off = forward(next, off, buf.byteLength);
  }
  return off;
}

/** Track information, decoder configuration, rotation and frame rate of a clip. */
export async function probe(file) {
  const mp4 = globalThis.MP4Box.createFile();
  const st = { info: null, err: null };
  mp4.onReady = (i) => { st.info = i; };
  mp4.onError = (e) => { st.err = e; };
  await readInfo(mp4, file, st);
  if (!st.info) throw new Error('kein MP4/MOV');
  const t = st.info.videoTracks && st.info.videoTracks[0];
  if (!t) throw new Error('kein Videobild');
  const cfg = { codec: t.codec, codedWidth: t.video.width, codedHeight: t.video.height };
  const desc = trackDesc(mp4, t.id);
  if (desc) cfg.description = desc;
  let ok = false;
  try {
    ok = !!(await VideoDecoder.isConfigSupported(cfg)).supported;
  } catch (e) {
    console.info('decoder check failed', e);
  }
  return { ok, cfg, rot: trackRotation(t.matrix), fps: trackFps(t.nb_samples, t.samples_duration, t.timescale), codec: t.codec };
}

export const shortText = (got, want) =>
  got === 0 ? 'Im Video ist kein lesbares Bild.' : `Video nur teilweise lesbar: ${got} von ${want} Bildern.`;

/** True when a decode that handed on got frames of a track of want samples is short. */
export const tooShort = (got, want) => got === 0 || got < want - Math.floor(want / 100);

/**
 * Decodes the clip's video and hands every frame, in display order, to onFrame,
 * awaiting each; onFrame owns and closes the frame. Resolves with the number of
 * frames handed on. A decode that yields clearly fewer frames than the track holds
 * fails rather than passing for a whole clip.
 */
export async function decodeVideo(file, cfg, onFrame) {
  const mp4 = globalThis.MP4Box.createFile();
  let err = null;
  let info = null;
  let trackId = null;
  let want = 0;
  const samples = [];
  const frames = [];
  mp4.onError = (e) => { err = err || new Error(String(e)); };
  mp4.onReady = (i) => {
    info = i;
    const t = i.videoTracks[0];
    if (!t) { err = err || new Error('kein Videobild'); return; }
    trackId = t.id;
    want = t.nb_samples;
    mp4.setExtractionOptions(t.id, null, { nbSamples: BATCH });
    mp4.start();
  };
  mp4.onSamples = (id, user, list) => { if (id === trackId) samples.push(...list); };
  const dec = new VideoDecoder({
    output: (f) => frames.push(f),
    error: (e) => { err = err || e; },
  });
  let off = 0;
  let ended = false;
  let handed = 0;
  // Guard against reading one place again and again when a jump back brings nothing.
  let lastBack = -1;
  let backAt = -1;
  const feed = async () => {
    if (off >= file.size) {
      mp4.flush();
      ended = true;
      return;
    }
    const buf = await readSlice(file, off);
    const before = handedOrQueued();
    const next = mp4.appendBuffer(buf);
    let to = forward(next, off, buf.byteLength);
    // Once the tracks are known the demultiplexer names the data of its next sample,
    // which lies before us when the track information followed the media data.
    if (info && typeof next === 'number' && next < off && !(next === lastBack && before === backAt)) {
      to = next;
      lastBack = next;
      backAt = before;
    }
    off = to;
    if (off >= file.size) {
      mp4.flush();
      ended = true;
    }
  };
  let taken = 0;
  const handedOrQueued = () => taken + samples.length;
  const hand = async () => {
    while (frames.length) {
      const f = frames.shift();
      handed++;
      await onFrame(f);
    }
  };
  try {
    dec.configure(cfg);
    for (;;) {
      if (err) throw err;
      chk();
      while (samples.length && dec.decodeQueueSize < DECODE_QUEUE) {
        const s = samples.shift();
        taken++;
        dec.decode(new EncodedVideoChunk({
          type: s.is_sync ? 'key' : 'delta',
          timestamp: Math.round((1e6 * s.cts) / s.timescale),
          duration: Math.round((1e6 * s.duration) / s.timescale),
          data: s.data,
        }));
        mp4.releaseUsedSamples(trackId, s.number + 1);
      }
      await hand();
      if (!samples.length && ended && dec.decodeQueueSize === 0) break;
      if (samples.length < READ_AHEAD && !ended) await feed();
      else await sleep(1);
    }
    if (err) throw err;
    await dec.flush();
    await hand();
    if (err) throw err;
    if (tooShort(handed, want)) throw new Error(shortText(handed, want));
    return handed;
  } finally {
    for (const f of frames.splice(0)) {
      try { f.close(); } catch { /* already closed */ }
    }
    try { if (dec.state !== 'closed') dec.close(); } catch { /* ignore */ }
    try { mp4.stop(); } catch { /* ignore */ }
  }
}
