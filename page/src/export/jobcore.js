// Render queue rules without any DOM: job labels and summaries, progress units,
// row and final status texts, button states, the job-folder rule and the
// recording type of the real-time fallback. Node tests import it directly.
import { pad2, fmtT, clamp } from '../core/util.js';
import { LOOKS, lookIdx } from '../core/looks.js';

/** Status labels of a job. */
export const ST = Object.freeze({ wait: 'Wartet', run: 'Rendert', done: 'Fertig', stopped: 'Gestoppt', error: 'Fehler' });

/** JPEG quality by job quality. */
export const JPGQ = Object.freeze({ max: 0.96, high: 0.92, small: 0.82 });

/** Recording types of the real-time fallback, in the order they are tried. */
export const REC_TYPES = Object.freeze([
  'video/mp4;codecs=avc1.640028,mp4a.40.2',
  'video/mp4',
  'video/webm;codecs=vp9,opus',
  'video/webm',
]);

export const NO_RECORDER_TEXT = 'Export geht in diesem Browser nicht. Bitte Chrome nehmen.';
export const NO_RECORDER_TEXT_MAC = 'Export geht auf diesem Mac nicht. Bitte macOS aktualisieren.';
export const PHOTO_FAILED_TEXT = 'Foto konnte nicht gespeichert werden.';
export const GL_LOST_TEXT = 'Die Grafik hat ihren Zeichenbereich verloren, das Bild wäre schwarz. Bitte Quarnelo neu starten und den Job neu starten.';
export const NO_GL_EXPORT_TEXT = 'Ohne WebGL2 kann Quarnelo keine Bilder berechnen, der Export wäre schwarz.';
export const CANCELLED_CHOICE_TEXT = 'Rendern abgebrochen.';
export const STOPPING_HTML = '<span class="spin"></span>Wird gestoppt …';
export const ERROR_FINAL_TEXT = 'Ein Job hatte einen Fehler. Details stehen in der Warteschlange.';

export const isPhotoItem = (x) => x.c.kind === 'photo';

/** "Job 07" for job number 7. */
export const jobName = (id) => `Job ${pad2(id)}`;

const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

/** What, mode and look of a job, as in "3 Videos + 1 Foto · Einzeln · Clean". */
export function jobLabel(j) {
  const photos = j.items.filter(isPhotoItem).length;
  const videos = j.items.length - photos;
  const what = [];
  if (videos) what.push(counted(videos, 'Video', 'Videos'));
  if (photos) what.push(counted(photos, 'Foto', 'Fotos'));
  const mode = j.mode === 'join' && videos > 1 ? 'Als ein Clip' : 'Einzeln';
  const names = new Set(j.items.map((x) => LOOKS[lookIdx(x.s.look)].name));
  const look = names.size === 1 ? [...names][0] : 'gemischte Looks';
  return [what.join(' + '), mode, look].filter(Boolean).join(' · ');
}

/**
 * The text of a job's status line in its row. `dl`: files of its last run that went
 * to the download folder, named whichever way the run ended.
 */
export function rowStatus(j) {
  if (j.status === 'run') return `${ST.run} ${progPercent(j.prog)} %`;
  let t = ST[j.status] || '';
  if (j.status === 'error') t = `${ST.error}: ${j.msg}`;
  else if (j.status === 'done' && j.msg) t = `${ST.done} · ${j.msg}`;
  const ended = j.status === 'done' || j.status === 'stopped' || j.status === 'error';
  return ended && j.dl > 0 ? `${t} · ${counted(j.dl, 'Datei', 'Dateien')} im Download-Ordner` : t;
}

/** Progress as a fraction 0..1; anything that is no number counts as 0. */
export const progFrac = (p) => (Number.isFinite(p) ? clamp(p, 0, 1) : 0);

/** Whole percent of a progress value, 0..100. */
export const progPercent = (p) => Math.round(progFrac(p) * 100);

/** Width of a row's bar fill, in percent. */
export const barWidth = (j) => (j.status === 'done' ? 100 : progFrac(j.prog) * 100);

/**
 * Progress units of a job: seconds of video plus one per photo. A video whose
 * length is unknown counts as nothing, so the total stays a finite number.
 */
export function jobUnits(items) {
  let total = 0;
  for (const x of items) total += isPhotoItem(x) ? 1 : secs(x.c.dur);
  return total;
}

/** A duration in seconds as a usable unit count. */
export const secs = (d) => (Number.isFinite(d) && d > 0 ? d : 0);

/** done of total units as a fraction; a job of no units counts as finished. */
export const unitFrac = (done, total) => (total > 0 ? progFrac(done / total) : 1);

export const OPUS_NOTE = 'Ton als Opus';

/** "01.jpg verkleinert auf 6651×4988": a photo exported smaller than it is. */
export const reducedNote = (name, w, h) => `${name} verkleinert auf ${w}×${h}`;

/** "1 Datei in 1:05 min", "3 Dateien in 1:07 min · Ton als Opus". */
export function jobSummary(files, seconds, note) {
  const t = `${counted(files, 'Datei', 'Dateien')} in ${fmtT(Math.round(seconds))} min`;
  return note ? `${t} · ${note}` : t;
}

export const queuedText = (id) => `${jobName(id)} ist in der Warteschlange. Du kannst weiter Clips ändern und mehr Jobs dazulegen.`;
export const workingHtml = (id) => `<span class="spin"></span>Rendert ${jobName(id)} … du kannst jederzeit stoppen.`;

/**
 * "03.mp4 ohne Ton: Tonformat wird nicht unterstützt" for each clip of file `fname`
 * exported silent ({ name, why }); a joined file names the clip as well.
 */
export const mutedNotes = (fname, muted = [], joined = false) =>
  muted.map((m) => (joined ? `${fname}: „${m.name}“ ohne Ton: ${m.why}` : `${fname} ohne Ton: ${m.why}`));

/** Job folders are used with an output folder and more than one job in the run. */
export const useJobFolders = (dir, runCount) => !!dir && runCount > 1;

/** File name of a clip at list position i (from 0). */
export const fileName = (i, ext) => `${pad2(i + 1)}.${ext}`;

/**
 * The line at the end of a render: { text, cls }.
 *   stopped: a job of this render was stopped; waiting: jobs waiting in the queue now;
 *   errors: a job of the queue is in error; done: jobs done in this render;
 *   folder: an output folder was picked; mac: the native file bridge is there;
 *   toFolder / toDownloads: files of this render written into the folder / handed to the downloads;
 *   muted: notes of the files exported without their sound (mutedNotes).
 */
export function finalStatus({ stopped, waiting = 0, errors, done = 0, folder, mac, toFolder = 0, toDownloads = 0, muted = [] }) {
  // Files that did go to the downloads are named also when the render did not finish.
  const dl = toDownloads > 0 ? ` ${counted(toDownloads, 'Datei liegt', 'Dateien liegen')} im Download-Ordner.` : '';
  if (stopped) {
    const w = waiting === 1 ? ', 1 Job wartet noch' : waiting > 1 ? `, ${waiting} Jobs warten noch` : '';
    return { text: `Gestoppt. Mit ↻ startest du den Job neu${w}.${dl}`, cls: 'err' };
  }
  if (errors) return { text: `${ERROR_FINAL_TEXT}${dl}`, cls: 'err' };
  let t = `Fertig: ${counted(done, 'Job', 'Jobs')} gerendert`;
  if (folder && mac) t += ' – der Ordner ist im Finder geöffnet';
  else if (folder && toFolder && toDownloads) t += ` in den gewählten Ordner, ${counted(toDownloads, 'Datei', 'Dateien')} in den Download-Ordner`;
  else if (toDownloads && !toFolder) t += ' in den Download-Ordner';
  else if (folder) t += ' in den gewählten Ordner';
  return { text: muted.length ? `${t}. ${muted.join(' · ')}.` : `${t}.`, cls: 'done' };
}

/**
 * States of the export buttons.
 *   clips: clips in the list; waiting: jobs in status "wait"; rendering: a render
 *   runs; picking: its folder choice is open; importing: an import runs.
 */
export function exportButtons({ clips, waiting, rendering, picking, importing }) {
  return {
    addDisabled: clips === 0 || !!importing,
    exportDisabled: !!rendering || !!picking || !!importing || (clips === 0 && waiting === 0),
    exportHidden: !!rendering,
    stopHidden: !rendering,
    label: waiting > 0 ? `Alle rendern (${waiting})` : 'Rendern',
  };
}

/**
 * Which videos of a job take the real-time fallback, one flag per video: all of
 * them without the fast export; in a joined export all of them when any cannot be
 * probed; otherwise only those that cannot (`oks`: the probe results' ok flags).
 */
export function fallbackPicks(oks, fast, joined) {
  const all = !fast || (joined && oks.some((ok) => !ok));
  return oks.map((ok) => all || !ok);
}

/**
 * The recording type of the real-time fallback: the first that `supported` accepts,
 * as { type, ext, blobType }, or null when there is none.
 */
export function pickRecType(supported) {
  for (const type of REC_TYPES) {
    let ok = false;
    try {
      ok = !!supported(type);
    } catch {
      ok = false;
    }
    if (ok) return { type, ext: type.includes('mp4') ? 'mp4' : 'webm', blobType: type.split(';')[0] };
  }
  return null;
}

/**
 * Size of an exported photo: never enlarged, its longer side at most `limit`, and
 * inside the drawing buffer that the GPU really gives (`bufW` × `bufH`).
 */
export function photoSize(w, h, limit, bufW = Infinity, bufH = Infinity) {
  const k = Math.min(1, limit / Math.max(w, h), bufW / w, bufH / h);
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

/** "Die Aufnahme von 03.webm blieb leer." – a recording of no bytes. */
export const emptyRecordingText = (name) => `Die Aufnahme von ${name} blieb leer – bitte den Job neu starten.`;
