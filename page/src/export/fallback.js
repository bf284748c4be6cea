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
import { scanWebm, lastTime, cutWebm, soundLag, recordZero } from './webmcut.js';
import { pickRecType, fileName, secs, unitFrac, NO_RECORDER_TEXT, NO_RECORDER_TEXT_MAC, emptyRecordingText } from './jobcore.js';

const VBR = 20000000;
const ABR = 256000;
// How long the recording runs on after the clip's end: the recorder gets the sound
// this much later than the picture on a busy machine (up to about 2 s measured).
// A WebM recording stops as soon as its sound has reached the clip's end, and
// gives up waiting after the longer time.
const DRAIN_MS = 2500;
const DRAIN_MAX_MS = 8000;
// Seconds: the clip time read at a picture drifts against the clock by up to about
// 0.07 s while the recording's pictures keep the clip's time.
const STALL_MIN = 0.1;
// The drawing times kept for laying the recording's pictures on them.
const DRAWN_MAX = 120;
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

/**
 * Where a clip of `dur` seconds lies on its recording's time, as [start, end], or
 * null while the recording holds no picture of the playing clip yet, or without a
 * duration. `first` holds the pictures drawn while the clip
 * played (`drawn`, clock seconds), the clock times between which the recording
 * began (`began`) and the clock's lead over the clip time in its
 * first (`base`) and latest (`recent`) half second: the clip started at `base` on
 * the clock, and the time that stalls of the playback added moves its end on.
 */
function clipSpan(scan, first, dur) {
  if (!scan || !first || !(dur > 0)) return null;
  const v = scan.blocks.filter((b) => scan.tracks.get(b.track) === 'video');
  if (v.length < 2) return null;
  const z = recordZero(v.slice(1).map((b) => b.t), first.drawn, ...first.began);
  if (z === null) return null;
  const start = Math.max(0, first.base - z);
  // Under STALL_MIN the drift is the clock reading's own unevenness, not a stall.
  const drift = Math.min(...first.recent.map((r) => r.lead)) - first.base;
  return [start, start + (drift >= STALL_MIN ? drift : 0) + dur];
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
  // A WebM's bytes are read as they come, for the times of its blocks (into a
  // buffer that doubles, so a long recording is not copied over and over).
  const webm = rt.ext === 'webm', dur = secs(x.c.dur);
  let buf = new Uint8Array(1 << 20), len = 0, scan = null, reading = Promise.resolve();
  rec.ondataavailable = (e) => {
    if (!e.data || !e.data.size) return;
    slices.push(e.data);
    if (!webm) return;
    const d = e.data;
    reading = reading.then(async () => {
      const b = new Uint8Array(await d.arrayBuffer());
      if (len + b.length > buf.length) {
        const n = new Uint8Array(Math.max(2 * buf.length, len + b.length));
        n.set(buf.subarray(0, len));
        buf = n;
      }
      buf.set(b, len);
      len += b.length;
      scan = scanWebm(buf.subarray(0, len));
    }).catch(() => { scan = null; });
  };
  const stopped = new Promise((r) => { rec.onstop = r; });
  const halt = () => { if (rec.state !== 'inactive') rec.stop(); };
  // The player losing its clip (an error, or its source taken away) ends the
  // recording as a failure instead of recording a still picture for ever.
  let lostErr = null;
  const onLost = () => { lostErr = new Error(`${x.c.name}: Wiedergabe abgebrochen.`); halt(); };
  // the first picture drawn while the clip plays: when, its clip time, and the clock's lead over it
  let ended = false, span = null, first = null;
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
    const began = [performance.now() / 1000];
    rec.start(250);
    await started;
    began.push(performance.now() / 1000);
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
      // Until the clip moves, the recording holds its first picture: no new picture,
      // so the recording's second one is the first of the playing clip.
      const ct = video.currentTime;
      if (ct > 0 || ended) {
        drawFrame(video, x);
        if (!ended) {
          const m = { at: performance.now(), ct };
          first = first || { ...m, base: Infinity, recent: [], drawn: [], began };
          if (first.drawn.length < DRAWN_MAX) first.drawn.push(m.at / 1000);
          // the clip time read at a picture may be a little behind: the smallest
          // lead of the clock over it in half a second is the playback's true one
          const lead = m.at / 1000 - ct;
          if (m.at - first.at < 500) first.base = Math.min(first.base, lead);
          first.recent = first.recent.filter((r) => m.at - r.at < 500).concat([{ at: m.at, lead }]);
        }
      }
      onTime(ct);
      if (ended) {
        // The last picture is drawn; the sound reaches the recorder later than the
        // picture, so the recording goes on until its last part is in.
        const until = performance.now() + (webm && dur ? DRAIN_MAX_MS : DRAIN_MS);
        while (performance.now() < until && !cancelReq) {
          await nextFrame();
          span = webm && clipSpan(scan, first, dur);
          // the sound is in up to the clip's end, moved on by its lag as far as its start shows it
          if (span && lastTime(scan, 'audio') >= span[1] + soundLag(scan, span[0], -Infinity)) break;
        }
        halt();
        break;
      }
      await nextFrame();
    }
    await stopped;
    await reading;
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
  // The recording is cut to the clip: from its start to its end on the recording's
  // time. Bytes it cannot read stay as they were recorded.
  span = webm && !cancelReq && clipSpan(scan, first, dur);
  try {
    if (span) return [cutWebm(buf.subarray(0, len), span[0], span[1], soundLag(scan, span[0], span[1]))];
  } catch {
    // the whole recording
  }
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
