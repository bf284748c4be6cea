// Test build for the real host: the export engine on a canvas of its own (the
// stage keeps its renderer), reachable as window.__exportTest.
import * as R from '../../page/src/gpu/renderer.js';
import { probe, even } from '../../page/src/export/decode.js';
import { makeSink, encodeClip, finishSink, abortSink } from '../../page/src/export/sink.js';
import { setCancel, activeSink } from '../../page/src/export/stop.js';
import { DEF } from '../../page/src/core/settings.js';
import { mp4Tracks } from '../page/e2e/fixtures/mp4-tracks.js';

const canvas = document.createElement('canvas');
R.initRenderer(canvas);

/** Exports the file of input #exportFile into memory; stopAt: frames before a stop. */
async function run(stopAt) {
  const file = document.getElementById('exportFile').files[0];
  const info = await probe(file);
  const [w, h] = info.rot % 2 ? [info.cfg.codedHeight, info.cfg.codedWidth] : [info.cfg.codedWidth, info.cfg.codedHeight];
  const clip = { file, name: file.name, w, h, dur: 2, s: { ...DEF }, auto: { exp: 1.1, wb: [1, 1, 1], lo: 0, hi: 1 } };
  const sink = await makeSink('01.mp4', even(w), even(h), info.fps, null, 'high');
  let n = 0;
  try {
    await encodeClip(clip, info, sink, 0, () => { if (++n === stopAt) setCancel(true); });
  } catch (e) {
    await abortSink(sink);
    setCancel(false);
    return { error: e.message, cancelled: !!e.cancelled, active: activeSink };
  }
  const blob = await finishSink(sink);
  return { vcodec: sink.vcodec, acodec: sink.acodec, tracks: (await mp4Tracks(blob)).tracks };
}

window.__exportTest = { run };
