// The job runner: a render runs the waiting jobs one after another into one folder
// (or the downloads), photos first, then the videos through the fast export or the
// real-time fallback.
import { $ } from '../ui/dom.js';
import { setStatus } from '../ui/status.js';
import { session, currentClip } from '../core/session.js';
import { uploadSrc, setCanvas, setLookTable } from '../gpu/renderer.js';
import { draw, srcEl, srcDims, player } from '../media/preview.js';
import { emptyPlayer, waitEv, reselect } from '../media/clips.js';
import { cancelReq, setCancel, chk, activeSink } from './stop.js';
import { canFast, probe, even } from './decode.js';
import { makeSink, encodeClip, finishSink, abortSink } from './sink.js';
import { pickDir, saveBlob, freeDir, setOutDir, writeFailure } from './writers.js';
import { share } from './hostdir.js';
import { MAC, mac } from './bridge.js';
import { exportPhoto } from './photo.js';
import { slowRun } from './fallback.js';
import { assertDrawable } from './glcheck.js';
import { jobs, run, queueJob, renderQueue, setJobProg, updateExportBtn, waitingCount } from './queue.js';
import {
  isPhotoItem, jobUnits, unitFrac, secs, jobSummary, jobName, fileName, useJobFolders, finalStatus, mutedNotes,
  fallbackPicks, workingHtml, reducedNote, OPUS_NOTE, CANCELLED_CHOICE_TEXT, STOPPING_HTML,
} from './jobcore.js';

/**
 * Runs job j into folder dir (null: downloads) and resolves with its summary.
 * `tally` counts the files that went into a folder and those handed to the downloads.
 */
export async function runJob(j, dir, tally = { toFolder: 0, toDownloads: 0, muted: [] }) {
  assertDrawable();
  // Working records: the shared clip with the job's frozen settings and auto values.
  const work = j.items.map((x) => ({ ...x, c: { ...x.c, s: x.s, auto: x.auto } }));
  const photos = work.filter(isPhotoItem);
  const vids = work.filter((x) => !isPhotoItem(x));
  const joined = j.mode === 'join' && vids.length > 1;
  const total = jobUnits(j.items);
  const t0 = performance.now();
  let done = 0, files = 0;
  const notes = new Set();
  const muted = [];
  const wrote = (inFolder, n = 1) => {
    files += n;
    if (inFolder) tally.toFolder += n; else tally.toDownloads += n;
  };
  const clipProg = (x) => {
    const base = done;
    return (p) => setJobProg(j, unitFrac(base + p * secs(x.c.dur), total));
  };
  const finish = async (sink) => {
    chk();
    assertDrawable();
    const blob = await finishSink(sink);
    if (blob) await saveBlob(blob, sink.fname);
    wrote(!!dir);
    if (sink.acodec !== 'aac') notes.add(OPUS_NOTE);
    muted.push(...mutedNotes(sink.fname, sink.muted, joined));
  };

  for (const x of photos) {
    chk();
    setJobProg(j, unitFrac(done, total));
    const ph = await exportPhoto(x.c, fileName(x.i, 'jpg'), dir, j.qual);
    if (ph.reduced) notes.add(reducedNote(ph.name, ph.w, ph.h));
    done += 1;
    wrote(!!dir);
  }

  // The fallback hands its files to saveBlob: into the job's folder only on a host
  // with the native file bridge, otherwise to the downloads.
  const slow = async (list) => {
    await slowRun(j, list, done, total, () => wrote(MAC && !!dir));
    for (const x of list) done += secs(x.c.dur);
  };
  if (vids.length) {
    const fast = canFast();
    const infos = [];
    if (fast) {
      for (const x of vids) {
        chk();
        infos.push(await probe(x.c.file).catch(() => ({ ok: false })));
      }
    }
    const picks = fallbackPicks(vids.map((x, k) => !!infos[k]?.ok), fast, joined);
    if (picks.every(Boolean)) {
      await slow(vids);
    } else if (joined) {
      const c0 = vids[0].c;
      const sink = await makeSink('Komplett.mp4', even(c0.w), even(c0.h), infos[0].fps, dir, j.qual);
      sink.conform = true;
      let t = 0;
      for (let k = 0; k < vids.length; k++) {
        t = await encodeClip(vids[k].c, infos[k], sink, t, clipProg(vids[k]));
        done += secs(vids[k].c.dur);
      }
      await finish(sink);
    } else {
      for (let k = 0; k < vids.length; k++) {
        const x = vids[k];
        chk();
        if (picks[k]) {
          await slow([x]);
          continue;
        }
        const sink = await makeSink(fileName(x.i, 'mp4'), even(x.c.w), even(x.c.h), infos[k].fps, dir, j.qual);
        await encodeClip(x.c, infos[k], sink, 0, clipProg(x));
        await finish(sink);
        done += secs(x.c.dur);
      }
    }
  }
  setJobProg(j, 1);
  tally.muted?.push(...muted);
  return jobSummary(files, (performance.now() - t0) / 1000, [...notes, ...muted].join(' · '));
}

/**
 * Gives the preview the selection back after a render: the selected clip, or the
 * sample, in the player, the stage and the look cards, with its sound settings;
 * a video still selected goes back to the position it had when the render began.
 */
async function reloadPlayer(was) {
  await reselect();
  const c = currentClip();
  if (!c || c.kind !== 'video' || !c.url || session.exporting) return;
  const video = player();
  if (was.src === c.url && was.t > 0) {
    const seeked = waitEv(video, 'seeked');
    video.currentTime = was.t;
    await seeked.catch(() => {});
  }
}

/** Puts the selected clip's picture (or the sample) back into the preview. */
function restorePreview() {
  const el = srcEl();
  const [w, h] = srcDims();
  if (el && w && h) {
    uploadSrc(el, w, h);
    setCanvas(w, h);
  }
  draw();
}

/** The render: every waiting job, in queue order. Returns at once while one runs. */
export async function renderAll() {
  if (run.rendering || run.picking) return;
  if (!waitingCount() && !queueJob()) return;
  // The choice is open for a while; the flag keeps a second click from opening another.
  run.picking = true;
  updateExportBtn();
  let dir = null;
  try {
    dir = await pickDir();
  } catch (e) {
    if (e && e.name === 'AbortError') {
      setStatus(CANCELLED_CHOICE_TEXT);
      return;
    }
    if (e && e.writeFailure) {
      setStatus(e.message, 'err');
      return;
    }
    console.warn('Ordnerwahl:', e);
    dir = null;
  } finally {
    run.picking = false;
    updateExportBtn();
  }

  // The player lets go of its clip while the render decodes: this engine crashes
  // when the player holds a file that the export decodes at the same time.
  const video = player();
  const was = { src: video.getAttribute('src'), t: video.currentTime };
  emptyPlayer(video);
  run.rendering = true;
  session.exporting = true;
  run.stopAll = false;
  setCancel(false);
  $('stopBtn').disabled = false;
  updateExportBtn();

  const list = jobs.filter((j) => j.status === 'wait');
  const folders = useJobFolders(dir, list.length);
  const tally = { toFolder: 0, toDownloads: 0, muted: [] };
  let stopped = false, doneN = 0;
  try {
    for (const j of list) {
      if (run.stopAll) break;
      // Removed from the queue (or restarted into another state) since the run began.
      if (!jobs.includes(j) || j.status !== 'wait') continue;
      j.status = 'run';
      j.prog = 0;
      j.msg = '';
      j.dl = 0;
      renderQueue();
      // Counted per job, so a job that stops or fails still names its downloads.
      const jt = { toFolder: 0, toDownloads: 0, muted: [] };
      setStatus(workingHtml(j.id), 'work', true);
      try {
        let jd = dir;
        if (folders) {
          const name = await freeDir(dir, jobName(j.id));
          jd = await dir.getDirectoryHandle(name, { create: true }).catch((e) => { throw dir.mac ? e : writeFailure(e); });
          await share(dir, name);
        }
        setOutDir(jd);
        setLookTable(j.luts);
        j.msg = await runJob(j, jd, jt);
        j.status = 'done';
        j.prog = 1;
        doneN++;
      } catch (e) {
        if (e && e.cancelled) {
          j.status = 'stopped';
          stopped = true;
        } else {
          console.error(`${jobName(j.id)}:`, e);
          j.status = 'error';
          j.msg = (e && e.message) || String(e);
        }
        await abortSink(activeSink);
      }
      j.dl = jt.toDownloads;
      tally.toFolder += jt.toFolder;
      tally.toDownloads += jt.toDownloads;
      tally.muted.push(...jt.muted);
      setLookTable(null);
      setCancel(false);
      renderQueue();
    }
  } finally {
    setLookTable(null);
    run.rendering = false;
    session.exporting = false;
    setCancel(false);
    setOutDir(null);
    updateExportBtn();
    if (MAC && dir && doneN) mac('reveal', { path: dir.path }).catch(() => {});
  }
  await reloadPlayer(was);
  restorePreview();
  const fin = finalStatus({
    stopped,
    waiting: waitingCount(),
    errors: jobs.some((j) => j.status === 'error'),
    done: doneN,
    folder: !!dir,
    mac: MAC,
    ...tally,
  });
  setStatus(fin.text, fin.cls);
}

/** The stop button: the running job ends at its next check, no further job starts. */
export function stopRender() {
  if (!run.rendering || cancelReq) return;
  run.stopAll = true;
  setCancel(true);
  $('stopBtn').disabled = true;
  setStatus(STOPPING_HTML, 'work', true);
}

/**
 * Closing the window: while a render runs or jobs wait, the page asks first (its
 * beforeunload); once the user agreed, the host calls `__qrnClosing` until it gives
 * true: the running job is stopped, which discards its half-written video, and the
 * window goes when the render is over. Once at start.
 */
export function guardClose() {
  window.addEventListener('beforeunload', (e) => {
    if (!run.rendering && !run.picking && !waitingCount()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  window.__qrnClosing = () => {
    if (run.rendering && !run.stopAll) {
      run.stopAll = true;
      setCancel(true);
    }
    return !run.rendering;
  };
}
