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

/**
 * Exports a file of input #exportFile into memory; stopAt: frames before a stop.
 * opts: `file` its index, `s` settings over the defaults, `bytes` to hand back the
 * file (base64) with the sound notes the sink gathered.
 */
async function run(stopAt, opts = {}) {
  const file = document.getElementById('exportFile').files[opts.file || 0];
  const info = await probe(file);
  const [w, h] = info.rot % 2 ? [info.cfg.codedHeight, info.cfg.codedWidth] : [info.cfg.codedWidth, info.cfg.codedHeight];
  const clip = { file, name: file.name, w, h, dur: 2, s: { ...DEF, ...opts.s }, auto: { exp: 1.1, wb: [1, 1, 1], lo: 0, hi: 1 } };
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
  if (opts.bytes) {
    const b = new Uint8Array(await blob.arrayBuffer());
    let bin = '';
    for (let i = 0; i < b.length; i += 0x8000) bin += String.fromCharCode(...b.subarray(i, i + 0x8000));
    return { acodec: sink.acodec, muted: sink.muted, b64: btoa(bin) };
  }
  return { vcodec: sink.vcodec, acodec: sink.acodec, tracks: (await mp4Tracks(blob)).tracks };
}

window.__exportTest = { run };
