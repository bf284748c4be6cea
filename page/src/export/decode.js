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

/** True when a decode got fewer of the frames a track shows than it shows: any missing. */
export const tooShort = (got, want) => got < want;

/** Index of the first entry of the sorted array a that is not below v. */
function lowerBound(a, v) {
  let lo = 0;
  let hi = a.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (a[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The frames a track holds, in display order, from its sample table: each frame's
 * time in µs as the decoder gets it, its display duration (up to the next frame; the
 * last one keeps its sample's duration) and whether the edit list shows it. Some
 * engines' decoders hand out frames without durations, and a sample's own duration
 * belongs to decode order, which B-frames reorder.
 * `place(t)` marks the frame at time t as decoded and tells where the clip presents
 * it: { show, at, du }, `at` in µs from the clip's start and `du` the part of its
 * duration the edit list shows (null when the table does not know the time); `got`
 * counts the shown frames taken, plus frames of unknown times; `want` is the number
 * of frames the track shows.
 */
export function frameTable(samples, timescale, edits, movieScale) {
  const n = samples.length;
  const us = (v) => Math.round((1e6 * v) / timescale);
  const ts = new Float64Array(n);
  let lastCts = -Infinity;
  let lastEnd = 0;
  for (let i = 0; i < n; i++) {
    const s = samples[i];
    ts[i] = us(s.cts);
    if (s.cts >= lastCts) {
      lastCts = s.cts;
      lastEnd = us(s.cts + s.duration);
    }
  }
  ts.sort();
  const end = new Float64Array(n);
  for (let i = 0; i + 1 < n; i++) end[i] = ts[i + 1];
  // A last sample without a duration of its own lasts as long as the average frame.
  if (n) end[n - 1] = lastEnd > ts[n - 1] ? lastEnd : ts[n - 1] + (n > 1 ? Math.round((ts[n - 1] - ts[0]) / (n - 1)) : 0);
  // Media spans [a, b) the edit list shows, each from movie time at (µs); an empty
  // edit shows none but moves what follows later. No edit list: all.
  const movieUs = 1e6 / (movieScale || timescale);
  const spans = [];
  let at = 0;
  for (const e of edits || []) {
    const len = e.segment_duration ? e.segment_duration * movieUs : Infinity;
    if (e.media_time < 0) {
      at += len;
      continue;
    }
    const rate = e.media_rate_integer ?? 1;
    const a = us(e.media_time);
    spans.push({ a, b: a + Math.max(1, len * rate), at });
    at += len;
  }
  const shown = new Uint8Array(n);
  const spanOf = new Int32Array(n).fill(-1);
  let want = 0;
  for (let i = 0; i < n; i++) {
    const to = Math.max(end[i], ts[i] + 1);
    spanOf[i] = spans.length ? spans.findIndex(({ a, b }) => ts[i] < b && to > a) : 0;
    shown[i] = spanOf[i] >= 0 ? 1 : 0;
    want += shown[i];
  }
  // An edit list that hides no frame and delays nothing (or none at all) presents the
  // picture from its first frame, as players do with a B-frame encoder's decoder delay.
  if (!spans.length || (want === n && spans[0].at === 0)) {
    spans.length = 0;
    spans.push({ a: n ? ts[0] : 0, b: Infinity, at: 0 });
    spanOf.fill(0);
  }
  // Segment durations count in the coarser movie time scale: an end within one of its
  // ticks is the frame's own end.
  const where = (i) => {
    const { a, b, at: from } = spans[spanOf[i]];
    const start = Math.max(ts[i], a);
    const stop = end[i] > b + movieUs ? b : end[i];
    return { show: true, at: from + start - a, du: Math.max(0, stop - start) };
  };
  const seen = new Uint8Array(n);
  const table = {
    want,
    got: 0,
    place(t) {
      let i = lowerBound(ts, t);
      while (i < n && ts[i] === t && seen[i]) i++;
      if (i >= n || ts[i] !== t) {
        table.got++;
        return { show: true, at: spans[0].at + t - spans[0].a, du: null };
      }
      seen[i] = 1;
      table.got += shown[i];
      return shown[i] ? where(i) : { show: false, at: null, du: null };
    },
  };
  return table;
}

/**
 * Decodes the clip's video and hands every frame that its edit list shows, in display
 * order, to onFrame with its duration in µs from the track (null when the track does
 * not tell) and its time in µs from the clip's start, awaiting each; onFrame owns and
 * closes the frame. Resolves with the number of frames handed on. A decode that
 * yields fewer of the frames the track shows fails rather than passing for a whole
 * clip.
 */
export async function decodeVideo(file, cfg, onFrame) {
  const mp4 = globalThis.MP4Box.createFile();
  let err = null;
  let info = null;
  let trackId = null;
  let table = null;
  const samples = [];
  const frames = [];
  mp4.onError = (e) => { err = err || new Error(String(e)); };
  mp4.onReady = (i) => {
    info = i;
    const t = i.videoTracks[0];
    if (!t) { err = err || new Error('kein Videobild'); return; }
    trackId = t.id;
    table = frameTable(mp4.getTrackById(t.id).samples || [], t.timescale, t.edits, t.movie_timescale);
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
      // A stop takes effect at the next frame, not after the decoder's whole backlog.
      chk();
      const f = frames.shift();
      const p = table.place(f.timestamp);
      // Frames the edit list hides were decoded for the frames that refer to them.
      if (!p.show) {
        f.close();
        continue;
      }
      handed++;
      await onFrame(f, p.du || f.duration || null, p.at);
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
    const got = handed && table ? table.got : 0;
    const want = table ? table.want : 0;
    if (!handed || tooShort(got, want)) throw new Error(shortText(got, want));
    return handed;
  } finally {
    for (const f of frames.splice(0)) {
      try { f.close(); } catch { /* already closed */ }
    }
    try { if (dec.state !== 'closed') dec.close(); } catch { /* ignore */ }
    try { mp4.stop(); } catch { /* ignore */ }
  }
}
