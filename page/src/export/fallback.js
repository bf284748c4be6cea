// Real-time fallback: a job's videos played in the preview player, drawn through
// the renderer and recorded with the live monitor's sound, one file per video.
import { render, uploadSrc, setCanvas, cv } from '../gpu/renderer.js';
import { player } from '../media/preview.js';
import { waitEv, emptyPlayer } from '../media/clips.js';
import { ensureLive, live, applyAudio, holdLive } from '../audio/live.js';
import { setChain } from '../audio/chain.js';
import { chk, cancelReq } from './stop.js';
import { MAC } from './bridge.js';
import { saveBlob } from './writers.js';
import { setJobProg } from './queue.js';
import { assertDrawable } from './glcheck.js';
import { pickRecType, fileName, secs, unitFrac, NO_RECORDER_TEXT, NO_RECORDER_TEXT_MAC, emptyRecordingText } from './jobcore.js';

const VBR = 20000000;
const ABR = 256000;
// How long the recording runs on after the clip's end: the recorder gets the sound
// this much later than the picture on a busy machine (up to about 2 s measured).
const DRAIN_MS = 2500;
const nextFrame = () => new Promise((r) => requestAnimationFrame(r));

/** The recording type that this web view's recorder offers, or null. */
export function recType() {
  const MR = window.MediaRecorder;
  if (!MR || typeof MR.isTypeSupported !== 'function') return null;
  return pickRecType((t) => MR.isTypeSupported(t));
}

/** Draws the player's current picture with the item's settings. */
function drawFrame(video, x) {
  assertDrawable();
  const w = video.videoWidth, h = video.videoHeight;
  if (!w || !h) return;
  uploadSrc(video, w, h);
  setCanvas(w, h);
  render(x.s, x.auto, {});
}

/** Records one item; resolves with its slices, or rejects (stop, playback failure). */
async function recordOne(x, rt, onTime) {
  const video = player();
  video.pause();
  const loaded = waitEv(video, 'loadeddata');
  video.src = x.c.url;
  await loaded.catch(() => {});
  const seeked = waitEv(video, 'seeked');
  video.currentTime = 0;
  await seeked.catch(() => {});

  setChain(live.ch, x.s);
  live.wet.gain.value = x.s.aOn ? 1 : 0;
  live.dry.gain.value = x.s.aOn ? 0 : 1;

  // The first picture is on the canvas before the capture begins.
  drawFrame(video, x);
  const stream = cv.captureStream(30);
  for (const t of live.rec.stream.getAudioTracks()) stream.addTrack(t);
  const rec = new MediaRecorder(stream, { mimeType: rt.type, videoBitsPerSecond: VBR, audioBitsPerSecond: ABR });
  const slices = [];
  rec.ondataavailable = (e) => { if (e.data && e.data.size) slices.push(e.data); };
  const stopped = new Promise((r) => { rec.onstop = r; });
  const halt = () => { if (rec.state !== 'inactive') rec.stop(); };
  // The player losing its clip (an error, or its source taken away) ends the
  // recording as a failure instead of recording a still picture for ever.
  let lostErr = null;
  const onLost = () => { lostErr = new Error(`${x.c.name}: Wiedergabe abgebrochen.`); halt(); };
  let ended = false;
  const onEnded = () => { ended = true; };
  video.addEventListener('ended', onEnded, { once: true });
  video.addEventListener('error', onLost);
  video.addEventListener('emptied', onLost);
  live.out.gain.value = 0;
  try {
    // The recorder takes a while to begin on a busy machine: the clip starts once it records.
    const started = new Promise((r, fail) => {
      rec.onstart = r;
      rec.onerror = (e) => fail(e.error || new Error(emptyRecordingText(fileName(x.i, rt.ext))));
    });
    rec.start(1000);
    await started;
    try {
      await video.play();
    } catch (e) {
      halt();
      throw e;
    }
    while (rec.state === 'recording') {
      if (cancelReq) {
        video.pause();
        halt();
        break;
      }
      drawFrame(video, x);
      onTime(video.currentTime);
      if (ended) {
        // The last picture is drawn; the sound reaches the recorder later than the
        // picture, so the recording goes on until its last part is in.
        const until = performance.now() + DRAIN_MS;
        while (performance.now() < until && !cancelReq) await nextFrame();
        halt();
        break;
      }
      await nextFrame();
    }
    await stopped;
  } catch (e) {
    video.pause();
    halt();
    await (rec.state === 'inactive' ? null : stopped);
    throw e;
  } finally {
    live.out.gain.value = 1;
    video.removeEventListener('ended', onEnded);
    video.removeEventListener('error', onLost);
    video.removeEventListener('emptied', onLost);
    for (const t of stream.getVideoTracks()) t.stop();
  }
  if (lostErr) throw lostErr;
  return slices;
}

/**
 * Exports the video items `vids` of job j in real time; `done0` and `total` are
 * the job's progress units before and in all; `onFile` is told of every file
 * saved. Resolves with the number of files.
 */
export async function slowRun(j, vids, done0, total, onFile = () => {}) {
  const rt = recType();
  if (!rt) throw new Error(MAC ? NO_RECORDER_TEXT_MAC : NO_RECORDER_TEXT);
  await ensureLive();
  if (live.ctx.state === 'suspended') await live.ctx.resume();
  let done = done0, files = 0;
  holdLive(true);
  try {
    for (const x of vids) {
      chk();
      const slices = await recordOne(x, rt, (t) => setJobProg(j, unitFrac(done + Math.min(t, secs(x.c.dur)), total)));
      chk();
      const name = fileName(x.i, rt.ext);
      const blob = new Blob(slices, { type: rt.blobType });
      if (!blob.size) throw new Error(emptyRecordingText(name));
      await saveBlob(blob, name);
      files++;
      onFile();
      done += secs(x.c.dur);
    }
  } finally {
    // The player lets go of the recorded clip before anything else decodes; the
    // job runner gives the preview its selection back when the render is over.
    emptyPlayer(player());
    holdLive(false);
    applyAudio();
  }
  return files;
}
