// Clip import, selection and removal, and the preview player.
import { $ } from '../ui/dom.js';
import { setStatus } from '../ui/status.js';
import { session, currentClip, S, notify } from '../core/session.js';
import { copyRec } from '../core/settings.js';
import { computeAuto, looksLikeSlog } from '../core/analysis.js';
import { uploadSrc } from '../gpu/renderer.js';
import { grab } from './capture.js';
import { photoCv, player, srcEl, srcDims } from './preview.js';
import {
  isAccepted, isPhotoFile, samplePositions, thumbIndex, thumbFit, videoMetaProblem,
  workingHtml, importSummary, selectionAfterRemoval, createUrlKeeper, moveInList,
  NO_FILES_TEXT, EMPTY_TEXT, THUMB_W, THUMB_H,
} from '../core/clipcore.js';

export { isPhotoFile };

/**
 * Object URLs of video clips. Removal retires a clip; a queued job holds the
 * clips of its items (hold at queueing, drop when the job is done with them).
 */
export const clipUrls = createUrlKeeper((u) => URL.revokeObjectURL(u));

/**
 * Resolves at the next `ev` of media element `el`; rejects with "timeout" after ms
 * or "error" on the element's error event. Listeners and timer go either way.
 */
export function waitEv(el, ev, ms = 15000) {
  return new Promise((resolve, reject) => {
    const settle = (fn, arg) => {
      clearTimeout(timer);
      el.removeEventListener(ev, onEv);
      el.removeEventListener('error', onErr);
      fn(arg);
    };
    const onEv = () => settle(resolve);
    const onErr = () => settle(reject, new Error('error'));
    const timer = setTimeout(() => settle(reject, new Error('timeout')), ms);
    el.addEventListener(ev, onEv);
    el.addEventListener('error', onErr);
  });
}

/**
 * Drops a player's source so its decoder is released. Setting src to '' would
 * make the player fetch the page's own address instead.
 */
export function emptyPlayer(el) {
  el.pause();
  el.removeAttribute('src');
  el.load();
}

/**
 * A 2D context kept in main memory. Tile pictures are small and many (every strip
 * rebuild copies each one); a graphics-memory surface for each would outlive its
 * tile until the page's next garbage collection.
 */
export const plain2d = (c) => c.getContext('2d', { willReadFrequently: true });

function blankThumb() {
  const c = document.createElement('canvas');
  c.width = THUMB_W;
  c.height = THUMB_H;
  return c;
}

/** Gives up the photo canvas's pixels while no photo is shown. */
function releasePhoto() {
  photoCv.width = 0;
  photoCv.height = 0;
}

/** A new 264 × 148 canvas with a w × h picture fitted whole onto black. */
export function drawThumb(src, w, h) {
  const c = blankThumb();
  const g = plain2d(c);
  g.fillStyle = '#000';
  g.fillRect(0, 0, THUMB_W, THUMB_H);
  const f = thumbFit(w, h);
  g.drawImage(src, f.x, f.y, f.w, f.h);
  return c;
}

/** Decodes a picture file upright (its orientation tag applied). */
export async function decodeUpright(file) {
  try {
    return await createImageBitmap(file, { imageOrientation: 'from-image' });
  } catch (e) {
    // Older engines reject the option value but apply the tag by default.
    if (e instanceof TypeError) return createImageBitmap(file);
    throw e;
  }
}

const newSettings = (material) => ({ ...copyRec(S()), material });

export async function makePhoto(file) {
  const bmp = await decodeUpright(file);
  try {
    const w = bmp.width, h = bmp.height;
    const raw = [grab(bmp, w, h)];
    const thumb = drawThumb(bmp, w, h);
    const s = newSettings('rec709');
    return { kind: 'photo', file, name: file.name, url: null, dur: 0, w, h, s, raw, auto: computeAuto(raw, 'rec709'), thumb };
  } finally {
    bmp.close();
  }
}

export async function makeClip(file) {
  if (isPhotoFile(file)) return makePhoto(file);
  const url = URL.createObjectURL(file);
  const v = document.createElement('video');
  v.muted = true;
  v.preload = 'auto';
  v.playsInline = true;
  try {
    const first = waitEv(v, 'loadeddata');
    v.src = url;
    await first;
    const dur = v.duration, w = v.videoWidth, h = v.videoHeight;
    const problem = videoMetaProblem(dur, w, h);
    if (problem) throw new Error(problem);
    const raw = [];
    let thumb = blankThumb();
    const pos = samplePositions(dur);
    const ti = thumbIndex(pos.length);
    for (let k = 0; k < pos.length; k++) {
      const seeked = waitEv(v, 'seeked', 8000);
      v.currentTime = pos[k];
      try {
        await seeked;
      } catch (e) {
        console.warn(`${file.name}: Position ${pos[k].toFixed(2)} s übersprungen (${e.message})`);
        continue;
      }
      raw.push(grab(v, w, h));
      if (k === ti) thumb = drawThumb(v, w, h);
    }
    const material = looksLikeSlog(raw) ? 'slog3' : 'rec709';
    const s = newSettings(material);
    return { kind: 'video', file, name: file.name, url, dur, w, h, s, raw, auto: computeAuto(raw, material), thumb };
  } catch (e) {
    URL.revokeObjectURL(url);
    throw e;
  } finally {
    emptyPlayer(v);
  }
}

/**
 * Draws photo clip c upright into photoCv, at most 2560 px on its long side.
 * `still` is asked after decoding; when it says no, photoCv is left alone.
 */
export async function loadPhotoPreview(c, still = () => true) {
  const bmp = await decodeUpright(c.file);
  try {
    if (!still()) return false;
    const k = Math.min(1, 2560 / Math.max(bmp.width, bmp.height));
    const w = Math.round(bmp.width * k), h = Math.round(bmp.height * k);
    photoCv.width = w;
    photoCv.height = h;
    photoCv.getContext('2d').drawImage(bmp, 0, 0, w, h);
    return true;
  } finally {
    bmp.close();
  }
}

export async function importFiles(list) {
  // Copied before any wait: the chooser empties its input right after handing over.
  const files = Array.from(list || []).filter(isAccepted);
  if (!files.length) {
    setStatus(NO_FILES_TEXT, 'err');
    return;
  }
  session.importing = true;
  let failed = 0, slog = 0;
  for (let k = 0; k < files.length; k++) {
    setStatus(workingHtml(k + 1, files.length), 'work', true);
    try {
      const c = await makeClip(files[k]);
      if (c.s.material === 'slog3') slog++;
      session.clips.push(c);
      notify('clips');
      if (session.cur === -1) await selectClip(0);
    } catch (e) {
      console.error(`Import von ${files[k].name} fehlgeschlagen:`, e);
      failed++;
    }
  }
  session.importing = false;
  notify('clips');
  const videos = session.clips.filter((c) => c.kind === 'video').length;
  setStatus(importSummary({ videos, photos: session.clips.length - videos, slog, failed }), failed > 0 ? 'err' : 'done');
}

function setTransport(on) {
  $('play').disabled = !on;
  $('scrub').disabled = !on;
}

// Each selection takes a number; one that waited while a newer selection (or the
// removal of the last clip) came in gives up instead of finishing over it.
let selSeq = 0;

export async function selectClip(i) {
  if (session.exporting) return;
  const c = session.clips[i];
  if (!c) return;
  const seq = ++selSeq;
  const still = () => seq === selSeq && currentClip() === c && !session.exporting;
  session.cur = i;
  const video = player();
  video.pause();
  $('note').hidden = true;
  if (c.kind === 'photo') {
    emptyPlayer(video);
    setTransport(false);
    $('time').textContent = 'Foto';
    let shown = false;
    try {
      shown = await loadPhotoPreview(c, still);
    } catch (e) {
      console.error(`Vorschau von ${c.name}:`, e);
    }
    if (!still()) return;
    if (shown) uploadSrc(photoCv, photoCv.width, photoCv.height);
  } else {
    releasePhoto();
    const first = waitEv(video, 'loadeddata');
    video.src = c.url;
    try {
      await first;
    } catch (e) {
      console.warn(`Vorschau von ${c.name}: ${e.message}`);
    }
    if (!still()) return;
    setTransport(true);
    // A player that has no frame yet reports no size; the stage keeps the clip's.
    if (video.readyState >= 2 && video.videoWidth) uploadSrc(video, video.videoWidth, video.videoHeight);
  }
  notify('select');
}

/**
 * Shows no selection: the sample picture. During an export the player plays what
 * the export records, so it keeps its clip until the render gives the preview back.
 */
function selectNone() {
  selSeq++;
  session.cur = -1;
  if (!session.exporting) emptyPlayer(player());
  releasePhoto();
  $('note').hidden = false;
  setTransport(false);
  const el = srcEl();
  const [w, h] = srcDims();
  if (el && w && !session.exporting) uploadSrc(el, w, h);
  notify('select');
}

/** Loads the current selection into the preview again, after an export had the player and the canvas. */
export async function reselect() {
  if (currentClip()) await selectClip(session.cur);
  else selectNone();
}

export function removeClip(i) {
  if (!Number.isInteger(i) || i < 0 || i >= session.clips.length) return;
  const c = session.cur;
  const [gone] = session.clips.splice(i, 1);
  clipUrls.retire(gone);
  if (!session.clips.length) {
    selectNone();
    notify('clips');
    setStatus(EMPTY_TEXT);
    return;
  }
  session.cur = selectionAfterRemoval(i, c, session.clips.length);
  // The strip shows the shortened list at once; the selection redraws it again once loaded.
  notify('clips');
  if (i <= c) selectClip(session.cur);
}

/** Set-up of the preview player. */
export function initClips() {
  const video = player();
  video.playsInline = true;
  video.preload = 'auto';
  video.muted = false;
}

/** Moves the clip at `from` to index `to`; the selection follows its clip. */
export function moveClip(from, to) {
  const cur = moveInList(session.clips, from, to, session.cur);
  if (cur === null) return;
  session.cur = cur;
  notify('clips');
}
