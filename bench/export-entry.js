// Bench build: the export engine's stages on their own and the whole encodeClip,
// reachable as window.__exportBench. The clip comes from input #benchFile.
import '../page/src/lib.js';
import * as R from '../page/src/gpu/renderer.js';
import { probe, decodeVideo, even } from '../page/src/export/decode.js';
import { makeSink, encodeClip, finishSink, abortSink } from '../page/src/export/sink.js';
import { bitrate, chooseVideo } from '../page/src/export/encode.js';
import { pickDir } from '../page/src/export/writers.js';
import { DEF } from '../page/src/core/settings.js';
import { mp4Tracks } from '../tests/page/e2e/fixtures/mp4-tracks.js';

// A look and every correction on, with auto values that do something.
const S = { ...DEF, look: 'orangeteal', xCon: true, aOn: true };
const AUTO = { exp: 1.15, wb: [1.06, 1, 0.93], lo: 0.03, hi: 0.96 };

let canvas = null;
/** The renderer on a canvas of its own; `visible` puts it on screen like the stage. */
function setup(visible) {
  if (canvas) return;
  canvas = document.createElement('canvas');
  if (visible) {
    canvas.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99';
    document.body.append(canvas);
  }
  R.initRenderer(canvas);
  if (!R.glOK) throw new Error('no WebGL2');
}

const file = () => document.getElementById('benchFile').files[0];
const fps = (n, ms) => (n * 1000) / ms;

async function decodeOnly() {
  const f = file();
  const info = await probe(f);
  const t = performance.now();
  const n = await decodeVideo(f, info.cfg, async (fr) => fr.close());
  return { frames: n, fps: fps(n, performance.now() - t), codec: info.codec, srcFps: info.fps };
}

/** The clip's first decoded frame, kept open. */
async function firstFrame() {
  const f = file();
  const info = await probe(f);
  let frame = null;
  await decodeVideo(f, info.cfg, async (fr) => {
    if (!frame) frame = fr.clone();
    fr.close();
  });
  return frame;
}

/** The renderer as the export drives it: the decoded frame uploaded, drawn, waited for. */
async function renderOnly(n, visible) {
  setup(visible);
  const fr = await firstFrame();
  const w = fr.displayWidth, h = fr.displayHeight;
  R.setCanvas(w, h);
  const px = new Uint8Array(4);
  const t = performance.now();
  for (let i = 0; i < n; i++) {
    R.uploadSrc(fr, w, h);
    R.render(S, AUTO, { split: 0, rot: 0, fit: [1, 1], texW: w, texH: h });
    R.gl.readPixels(0, 0, 1, 1, R.gl.RGBA, R.gl.UNSIGNED_BYTE, px);
  }
  const ms = performance.now() - t;
  fr.close();
  return { frames: n, fps: fps(n, ms) };
}

async function encodeOnly(n, vp9 = false) {
  const fr = await firstFrame();
  const w = fr.displayWidth, h = fr.displayHeight;
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.getContext('2d').drawImage(fr, 0, 0, w, h);
  fr.close();
  const rate = bitrate('high', w, h, 30);
  const ch = await chooseVideo(w, h, rate, 30, async (cfg) => !(vp9 && cfg.codec.startsWith('avc1')) && (await VideoEncoder.isConfigSupported(cfg)).supported);
  let chunks = 0;
  const enc = new VideoEncoder({ output: () => chunks++, error: (e) => console.error(e) });
  enc.configure(ch.cfg);
  const t = performance.now();
  for (let i = 0; i < n; i++) {
    const vf = new VideoFrame(c, { timestamp: Math.round((i * 1e6) / 30), duration: 33333 });
    while (enc.encodeQueueSize > 6) await new Promise((r) => setTimeout(r, 2));
    enc.encode(vf, { keyFrame: i % 60 === 0 });
    vf.close();
  }
  await enc.flush();
  const ms = performance.now() - t;
  enc.close();
  return { frames: n, chunks, fps: fps(n, ms), codec: ch.cfg.codec, bitrate: rate };
}

let picked = null;
/**
 * A button that opens the folder dialog as the render button does, for a real click
 * (a gesture sent with a script is sometimes refused); `picking` is the pick that
 * the last click began, true once a folder is picked.
 */
function pickButton() {
  const b = document.createElement('button');
  b.id = 'benchPick';
  b.textContent = 'Ordner';
  b.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:60px;z-index:2147483647';
  b.onclick = () => {
    window.__exportBench.picking = pickDir().then((d) => !!(picked = d));
  };
  document.body.append(b);
}

/** Track facts of an MP4 Blob, one line. */
async function inspect(blob) {
  const { tracks } = await mp4Tracks(blob);
  return tracks.map((t) => `${t.codec} ${t.w ? `${t.w}x${t.h}` : `${t.channels} ch`} ${t.n} samples ${t.dur.toFixed(2)} s`).join('; ');
}

/** The whole export of the clip through encodeClip into a folder ("folder") or memory. */
async function full(visible, target = 'folder') {
  setup(visible);
  const f = file();
  const info = await probe(f);
  const [w, h] = info.rot % 2 ? [info.cfg.codedHeight, info.cfg.codedWidth] : [info.cfg.codedWidth, info.cfg.codedHeight];
  const dir = target === 'folder' ? picked : null;
  if (target === 'folder' && !dir) throw new Error('no folder picked');
  const clip = { file: f, name: f.name, w, h, dur: 0, s: S, auto: AUTO };
  const t = performance.now();
  const sink = await makeSink('01.mp4', even(w), even(h), info.fps, dir, 'high');
  let end;
  try {
    end = await encodeClip(clip, info, sink, 0);
  } catch (e) {
    await abortSink(sink);
    throw e;
  }
  const blob = await finishSink(sink);
  const ms = performance.now() - t;
  const frames = Math.round((end / 1e6) * info.fps);
  const out = { frames, fps: fps(frames, ms), ms, vcodec: sink.vcodec, acodec: sink.acodec };
  if (dir) out.bytes = (await (await dir.getFileHandle(sink.fname)).getFile()).size;
  else {
    out.bytes = blob.size;
    out.tracks = await inspect(blob);
  }
  return out;
}

window.__exportBench = { decodeOnly, renderOnly, encodeOnly, full, picking: null };
pickButton();
