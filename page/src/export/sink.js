// The output end of the fast export: one sink is one MP4 file in the making, fed
// clip by clip through the decoder, the preview renderer and the two encoders.
import { decodeVideo } from './decode.js';
import { Cancelled, cancelReq, setActiveSink, activeSink } from './stop.js';
import { MAC, mac } from './bridge.js';
import { freeName, removeUnfinished, writeFailure } from './writers.js';
import { share } from './hostdir.js';
import {
  SR, bitrate, chooseVideo, chooseAudio, keyInterval, fitFactors, samplesAt, gridFrames,
  fillPlane, toPcm16, wavHeader, tmpStem, withParamSets, NO_CODEC_TEXT, NO_SOUND_TEXT,
} from './encode.js';
import { renderAudio } from '../audio/offline.js';
import { render, setCanvas, uploadSrc, cv } from '../gpu/renderer.js';
import { sleep } from '../core/util.js';

const CHUNK = 8388608;
// Chunks for a picked folder: small enough that a full disk shows early and the
// engine's swap file beside the output stays small.
const FILE_CHUNK = 2097152;
const HOST_BACKLOG = 100663296;
const PIECE = 4800;
const PBUF = 192000;
const PBUF_FLUSH = PBUF - 2 * PIECE;
const QUEUE = 6;

const supports = (Enc) => async (cfg) => (await Enc.isConfigSupported(cfg)).supported;

/** Opens the output file `name` (in dir, or in memory) with its encoders and multiplexer. */
export async function makeSink(name, W, H, fps, dir, qual) {
  const rate = bitrate(qual, W, H, fps);
  const video = await chooseVideo(W, H, rate, fps, supports(globalThis.VideoEncoder));
  if (!video) throw new Error(NO_CODEC_TEXT);
  const pcm = typeof globalThis.AudioEncoder !== 'function';
  if (pcm && !(dir && dir.mac)) throw new Error(NO_SOUND_TEXT);
  const audio = pcm ? null : await chooseAudio(supports(globalThis.AudioEncoder));
  const M = globalThis.Mp4Muxer;
  const s = {
    W, H, fps, muxer: null, venc: null, aenc: null, ws: null, aws: null, pcm, dir: dir || null,
    vtmp: null, atmp: null, fname: name, acodec: audio ? audio.acodec : 'aac', vcodec: video.vcodec,
    aBytes: 0, pbuf: pcm ? new Int16Array(PBUF) : null, pfill: 0,
    get err() {
      return this.werr || this.verr || this.aerr || this.ws?.failed || this.aws?.failed || null;
    },
    aPos: 0, verr: null, aerr: null, werr: null, wlast: null, made: [], muted: [], durs: new Map(), avc: { desc: null, last: null },
  };
  try {
    let target;
    if (dir) {
      s.fname = await freeName(dir, name);
      const open = async (n) => {
        try {
          const fh = await dir.getFileHandle(n, { create: true });
          s.made.push(n);
          return await fh.createWritable();
        } catch (e) {
          throw dir.mac ? e : writeFailure(e);
        }
      };
      if (pcm) {
        const stem = tmpStem();
        s.vtmp = `${stem}-bild.mp4`;
        s.atmp = `${stem}-ton.wav`;
        s.ws = await open(s.vtmp);
        s.aws = await open(s.atmp);
        s.aws.writeAt(0, wavHeader(0));
      } else {
        s.ws = await open(s.fname);
      }
      target = dir.mac
        ? new M.StreamTarget({ onData: (d, p) => s.ws.writeAt(p, d), chunked: true, chunkSize: CHUNK })
        : new M.StreamTarget({ onData: (d, p) => fileWrite(s, d, p), chunked: true, chunkSize: FILE_CHUNK });
    } else {
      target = new M.ArrayBufferTarget();
    }
    const opts = {
      target,
      video: { codec: s.vcodec, width: W, height: H },
      fastStart: dir ? false : 'in-memory',
      firstTimestampBehavior: 'offset',
    };
    if (!pcm) opts.audio = { codec: s.acodec, sampleRate: SR, numberOfChannels: 2 };
    s.muxer = new M.Muxer(opts);
    s.venc = new VideoEncoder({
      output: (chunk, meta) => {
        // Some engines hand out chunks without their frame's duration; the file's
        // last frame would then last no time at all.
        const d = chunk.duration || s.durs.get(chunk.timestamp) || 0;
        s.durs.delete(chunk.timestamp);
        let data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        let m = meta;
        if (s.vcodec === 'avc') {
          const first = !s.avc.desc;
          if (chunk.type === 'key') data = withParamSets(s.avc, data, meta?.decoderConfig?.description);
          // The muxer writes the last description it was given; the file keeps the
          // first, and later key frames carry their own parameter sets.
          if (!first) m = undefined;
        }
        s.muxer.addVideoChunkRaw(data, chunk.type, chunk.timestamp, d, m);
      },
      error: (e) => { s.verr = e; },
    });
    s.venc.configure(video.cfg);
    if (!pcm) {
      s.aenc = new AudioEncoder({
        output: (chunk, meta) => s.muxer.addAudioChunk(chunk, meta),
        error: (e) => { s.aerr = e; },
      });
      s.aenc.configure(audio.cfg);
    }
  } catch (e) {
    await discard(s);
    throw e;
  }
  setActiveSink(s);
  return s;
}

/**
 * Hands one chunk of the file to the folder's stream. The muxer does not wait for
 * it; the first failure is kept, in German, and ends the clip at its next frame.
 */
function fileWrite(s, data, position) {
  s.wlast = s.ws.write({ type: 'write', data, position }).catch((e) => {
    if (!s.werr) s.werr = writeFailure(e);
  });
}

/** Waits for the folder writes handed over so far; throws the first failure. */
async function settleWrites(s) {
  await s.wlast;
  if (s.werr) throw s.werr;
}

/** Waits while the encoder holds more than a few requests. */
export async function backpressure(enc) {
  if (!enc) return;
  while (enc.encodeQueueSize > QUEUE) await sleep(2);
}

let frameCv = null;

/** The 2D canvas route: the frame drawn at its display size, then uploaded. */
export function uploadFrame(f) {
  const w = f.displayWidth;
  const h = f.displayHeight;
  if (!frameCv) frameCv = document.createElement('canvas');
  if (frameCv.width !== w) frameCv.width = w;
  if (frameCv.height !== h) frameCv.height = h;
  frameCv.getContext('2d').drawImage(f, 0, 0, w, h);
  uploadSrc(frameCv, w, h);
}

/**
 * Puts a decoded frame (its visible area, at display size) into the source texture.
 * The frame itself is uploaded where the engine takes it, which skips an image
 * bitmap copy per frame; else a bitmap, made flipped since upload flags do not apply
 * to bitmaps; on a bridge host, or when neither works, the 2D canvas route.
 */
async function upload(f) {
  const w = f.displayWidth;
  const h = f.displayHeight;
  if (!MAC) {
    try {
      uploadSrc(f, w, h);
      return;
    } catch (e) {
      console.info('frame via bitmap', e);
    }
    let bmp = null;
    try {
      bmp = await createImageBitmap(f, { imageOrientation: 'flipY' });
    } catch (e) {
      console.info('frame via 2D canvas', e);
    }
    if (bmp) {
      uploadSrc(bmp, w, h);
      bmp.close();
      return;
    }
  }
  uploadFrame(f);
}

/** Feeds sound to the sink up to sample frame upTo; silence where the clip has none. */
export function pushAudio(s, abuf, clipStart, upTo) {
  const nch = abuf ? abuf.numberOfChannels : 0;
  const L = abuf ? abuf.getChannelData(0) : null;
  const R = abuf ? abuf.getChannelData(Math.min(1, nch - 1)) : null;
  while (s.aPos < upTo) {
    const n = Math.min(PIECE, upTo - s.aPos);
    const data = new Float32Array(2 * n);
    fillPlane(data.subarray(0, n), n, L, s.aPos, clipStart);
    fillPlane(data.subarray(n), n, R, s.aPos, clipStart);
    if (s.pcm) {
      for (let i = 0; i < n; i++) {
        s.pbuf[s.pfill++] = toPcm16(data[i]);
        s.pbuf[s.pfill++] = toPcm16(data[n + i]);
      }
      if (s.pfill > PBUF_FLUSH) flushPcm(s);
    } else {
      const ad = new AudioData({
        format: 'f32-planar', sampleRate: SR, numberOfFrames: n, numberOfChannels: 2,
        timestamp: Math.round((s.aPos / SR) * 1e6), data,
      });
      s.aenc.encode(ad);
      ad.close();
    }
    s.aPos += n;
  }
}

/** Appends the gathered samples to the WAV side file. */
export function flushPcm(s) {
  if (!s.pfill) return;
  s.aws.writeAt(44 + s.aBytes, new Uint8Array(s.pbuf.buffer, 0, 2 * s.pfill));
  s.aBytes += 2 * s.pfill;
  s.pfill = 0;
}

/**
 * Runs one clip into the sink from tOff (µs); resolves with its end time in the
 * output (µs). `clip` carries file, w, h, dur, s and auto; `info` is its probe.
 */
export async function encodeClip(clip, info, s, tOff, prog) {
  const abuf = await renderAudio(clip, (why) => s.muted.push({ name: clip.name, why }));
  const fit = fitFactors(clip.w, clip.h, s.W, s.H);
  setCanvas(s.W, s.H);
  const kf = keyInterval(s.fps);
  const clipStart = samplesAt(tOff);
  let last = tOff;
  let count = 0;
  let first = true;
  let grid = tOff;
  const emit = async (t, d) => {
    const vf = new VideoFrame(cv, { timestamp: Math.round(t), duration: Math.round(d) });
    try {
      await backpressure(s.venc);
      if (s.ws && typeof s.ws.pending === 'number') {
        while (s.ws.pending > HOST_BACKLOG && !s.ws.failed) await sleep(5);
      }
      if (s.err) throw s.err;
      s.durs.set(vf.timestamp, vf.duration);
      s.venc.encode(vf, { keyFrame: count % kf === 0 });
    } finally {
      vf.close();
    }
    count++;
  };
  await decodeVideo(clip.file, info.cfg, async (f, dur, at) => {
    if (s.err || cancelReq) {
      f.close();
      throw s.err || new Cancelled();
    }
    // The track's own timing: a joined export's clips run at rates of their own.
    let ts = tOff + at;
    let du = dur || Math.round(1e6 / info.fps);
    // The clip's picture starts with it even where its edit list shows the first frame
    // later: that frame stands in for the gap, so sound and picture keep one clock.
    if (first) {
      du += at;
      ts = tOff;
      first = false;
    }
    const texW = f.displayWidth;
    const texH = f.displayHeight;
    try {
      await upload(f);
      render(clip.s, clip.auto, { split: 0, rot: info.rot, fit, texW, texH });
    } finally {
      f.close();
    }
    if (s.conform) {
      const g = gridFrames(grid, ts, du, s.fps);
      for (const t of g.times) await emit(t, g.tick);
      grid = g.pos;
      last = grid;
    } else {
      await emit(ts, du);
      last = Math.max(last, ts + du);
    }
    pushAudio(s, abuf, clipStart, samplesAt(ts));
    await backpressure(s.aenc);
    if (prog && clip.dur) prog(Math.min(1, (ts - tOff) / 1e6 / clip.dur));
  });
  pushAudio(s, abuf, clipStart, samplesAt(last));
  return last;
}

export const muxFailText = (r) =>
  `Ton konnte nicht ins Video gepackt werden${r === '' || r === false || r === null || r === undefined ? '.' : `: ${r}`}`;

/** Completes the file: a Blob of the MP4 for output to memory, otherwise null. */
export async function finishSink(s) {
  if (activeSink === s) setActiveSink(null);
  try {
    if (s.pcm) {
      await s.venc.flush();
      s.venc.close();
      s.muxer.finalize();
      flushPcm(s);
      s.aws.writeAt(0, wavHeader(s.aBytes));
      await s.ws.close();
      await s.aws.close();
      const at = (n) => `${s.dir.path}/${n}`;
      const r = await mac('mux', { video: at(s.vtmp), audio: at(s.atmp), out: at(s.fname) });
      if (r !== true) throw new Error(muxFailText(r));
      return null;
    }
    await s.venc.flush();
    await s.aenc.flush();
    s.venc.close();
    s.aenc.close();
    s.muxer.finalize();
    if (s.ws) {
      await settleWrites(s);
      await s.ws.close().catch((e) => { throw writeFailure(e); });
      s.made = [];
      await share(s.dir, s.fname);
      return null;
    }
    return new Blob([s.muxer.target.buffer], { type: 'video/mp4' });
  } catch (e) {
    await discard(s);
    throw e;
  }
}

/** Closes the encoders, aborts the writers and removes the files the sink made. */
async function discard(s) {
  for (const enc of [s.venc, s.aenc]) {
    try { if (enc && enc.state !== 'closed') enc.close(); } catch { /* ignore */ }
  }
  for (const w of [s.aws, s.ws]) {
    try { if (w) await w.abort(); } catch { /* already closed or aborted */ }
  }
  if (s.dir && !s.dir.mac) for (const n of s.made.splice(0)) await removeUnfinished(s.dir, n);
}

/** Discards an unfinished sink and what it wrote; nothing for null. */
export async function abortSink(s) {
  if (!s) return;
  if (activeSink === s) setActiveSink(null);
  try {
    await discard(s);
  } catch (e) {
    console.info('abort', e);
  }
}
