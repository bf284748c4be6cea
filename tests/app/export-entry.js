// Test build for the real host: the export engine on a canvas of its own (the
// stage keeps its renderer), reachable as window.__exportTest.
import * as R from '../../page/src/gpu/renderer.js';
import { probe, decodeVideo, even } from '../../page/src/export/decode.js';
import { makeSink, encodeClip, finishSink, abortSink } from '../../page/src/export/sink.js';
import { setCancel, activeSink } from '../../page/src/export/stop.js';
import { DEF } from '../../page/src/core/settings.js';
import { mp4Tracks } from '../page/e2e/fixtures/mp4-tracks.js';

const canvas = document.createElement('canvas');
R.initRenderer(canvas);

// Settings that pass the picture through: no look, no corrections.
const PLAIN = { ...DEF, look: 'none', xExp: false, xWb: false, xCon: false, xDen: false, xSharp: false };
const ID = { exp: 1, wb: [1, 1, 1], lo: 0, hi: 1 };

const files = () => [...document.getElementById('exportFile').files];

const clipOf = (file, info, s, auto) => {
  const [w, h] = info.rot % 2 ? [info.cfg.codedHeight, info.cfg.codedWidth] : [info.cfg.codedWidth, info.cfg.codedHeight];
  return { file, name: file.name, w, h, dur: 2, s, auto };
};

const base64 = (blob) => new Promise((resolve, reject) => {
  const r = new FileReader();
  r.onload = () => resolve(String(r.result).split(',')[1]);
  r.onerror = () => reject(r.error);
  r.readAsDataURL(blob);
});

/**
 * Exports a file of input #exportFile into memory; stopAt: frames before a stop.
 * opts: `file` its index, `s` settings over the defaults, `bytes` to hand back the
 * file (base64) with the sound notes the sink gathered.
 */
async function run(stopAt, opts = {}) {
  const file = files()[opts.file || 0];
  const info = await probe(file);
  const clip = clipOf(file, info, { ...DEF, ...opts.s }, { exp: 1.1, wb: [1, 1, 1], lo: 0, hi: 1 });
  const sink = await makeSink('01.mp4', even(clip.w), even(clip.h), info.fps, null, 'high');
  let n = 0;
  try {
    await encodeClip(clip, info, sink, 0, () => { if (++n === stopAt) setCancel(true); });
  } catch (e) {
    await abortSink(sink);
    setCancel(false);
    return { error: e.message, cancelled: !!e.cancelled, active: activeSink };
  }
  const blob = await finishSink(sink);
  if (opts.bytes) return { acodec: sink.acodec, muted: sink.muted, b64: await base64(blob) };
  return { vcodec: sink.vcodec, acodec: sink.acodec, tracks: (await mp4Tracks(blob)).tracks };
}

/**
 * Joins the files of input #exportFile (all, or those at the indices in `pick`) into
 * one file in memory, as a joined export does: the first clip's rate, every clip on
 * its frame grid, the picture passed through. Returns the end time, the tracks and
 * the file as base64.
 */
async function joined(pick) {
  const list = pick ? pick.map((i) => files()[i]) : files();
  const infos = [];
  for (const f of list) infos.push(await probe(f));
  const clips = list.map((f, i) => clipOf(f, infos[i], PLAIN, ID));
  const sink = await makeSink('Komplett.mp4', even(clips[0].w), even(clips[0].h), infos[0].fps, null, 'high');
  sink.conform = true;
  let t = 0;
  try {
    for (let k = 0; k < clips.length; k++) t = await encodeClip(clips[k], infos[k], sink, t);
  } catch (e) {
    await abortSink(sink);
    return { error: e.message };
  }
  const blob = await finishSink(sink);
  return { end: t, tracks: (await mp4Tracks(blob)).tracks, b64: await base64(blob) };
}

/** Decodes file i of input #exportFile: frames handed on, or the error's text. */
async function decode(i = 0) {
  const f = files()[i];
  const info = await probe(f);
  let n = 0;
  try {
    const got = await decodeVideo(f, info.cfg, async (fr) => { n++; fr.close(); });
    return { n, got };
  } catch (e) {
    return { n, error: e.message };
  }
}

window.__exportTest = { run, joined, decode };
