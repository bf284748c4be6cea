// The stage: its format, the compare divider, playback of the selected video, file
// chooser and drops, the sample pictures and the per-frame loop.
import { $, el } from '../ui/dom.js';
import { setStatus } from '../ui/status.js';
import { fmtT } from '../core/util.js';
import { session, currentClip, on, notify } from '../core/session.js';
import { computeAuto } from '../core/analysis.js';
import { contentShare } from '../core/stagemath.js';
import { stageFormat, validSize } from '../core/formats.js';
import { cv, uploadSrc } from '../gpu/renderer.js';
import { grab } from '../media/capture.js';
import { compare, draw, srcDims } from '../media/preview.js';
import { importFiles } from '../media/clips.js';
import { SAMPLES } from '../media/samples.js';
import { ensureLive, live, meterTick } from '../audio/live.js';

export const PLAY_PATH = 'M4 2l10 6-10 6z';
export const PAUSE_PATH = 'M3 2h4v12H3zM9 2h4v12H9z';
export const LIVE_FAILED = 'Der Live-Ton ließ sich nicht starten. Das Video läuft ohne Tonbearbeitung.';

let stage = null;
let handle = null;
let video = null;
let dragging = false;
// The player's last presented frame not drawn yet, and when the player last told of
// one. Where it tells, the frame loop draws new frames only: a drawing that repeats
// the shown frame still costs the page a whole composite.
let fresh = false;
let toldAt = -Infinity;
const TOLD_MS = 250;

function watchFrames() {
  video.requestVideoFrameCallback(() => {
    fresh = true;
    toldAt = performance.now();
    watchFrames();
  });
}

/** Fits the stage to a w × h picture and writes the format tag. */
export function applyFormat(w, h) {
  if (!validSize(w, h)) return;
  const f = stageFormat(w, h);
  stage.style.aspectRatio = f.aspectRatio;
  stage.style.maxWidth = f.maxWidth;
  const tag = $('fmtTag');
  tag.textContent = f.tagName;
  tag.append(el('span', '', f.tagDetail));
}

// A selected video keeps the player's own size once it has one; before that, the clip's.
function selectionDims() {
  const c = currentClip();
  if (!c) return srcDims();
  if (c.kind === 'video' && video.videoWidth) return [video.videoWidth, video.videoHeight];
  return [c.w, c.h];
}

export function contentX(e) {
  const a = cv && cv.height ? cv.width / cv.height : 1;
  return contentShare(e.clientX, stage.getBoundingClientRect(), a);
}

export function placeHandle() {
  handle.hidden = !compare.on;
  $('tagL').hidden = !compare.on;
  handle.style.left = `${compare.split * 100}%`;
}

function moveSplit(e) {
  compare.split = contentX(e);
  placeHandle();
  if (video.paused) draw();
}

export async function togglePlay() {
  const c = currentClip();
  if (!c || session.exporting || c.kind === 'photo') return;
  try {
    await ensureLive();
    if (live.ctx && live.ctx.state === 'suspended') await live.ctx.resume();
  } catch (e) {
    // Without the live sound the picture still plays; say so instead of doing nothing.
    console.error(e);
    setStatus(LIVE_FAILED, 'err');
  }
  if (video.paused) {
    try {
      await video.play();
    } catch (e) {
      console.error(e);
    }
  } else {
    video.pause();
  }
}

function setIcon(d) {
  const svg = $('playIcon');
  const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  p.setAttribute('d', d);
  svg.replaceChildren(p);
}

/** One turn of the frame loop; asks for the next frame itself. */
export function tick() {
  const c = currentClip();
  if (c && c.kind === 'video' && !session.exporting) {
    const quiet = performance.now() - toldAt > TOLD_MS;
    if (!video.paused && video.readyState >= 2 && (fresh || quiet)) {
      fresh = false;
      uploadSrc(video, video.videoWidth, video.videoHeight);
      draw();
    }
    const d = video.duration;
    if (d && Number.isFinite(d)) {
      // Write only what changed: every text write replaces a node, which page
      // observers would otherwise see on every frame while the clip is paused.
      const tm = $('time');
      const text = `${fmtT(video.currentTime)} / ${fmtT(d)}`;
      if (tm.textContent !== text) tm.textContent = text;
      // Value and fill are compared apart: a drag on the slider sets its value
      // before the seek, so an unchanged value does not mean an unchanged fill.
      const sc = $('scrub');
      const v = String(Math.round((video.currentTime / d) * 1000));
      if (sc.value !== v) sc.value = v;
      const p = `${Number(v) / 10}%`;
      if (sc.style.getPropertyValue('--p') !== p) sc.style.setProperty('--p', p);
    }
  }
  meterTick();
  requestAnimationFrame(tick);
}

/** Loads sample picture i; shown at once when no clip is selected. */
export function loadSample(i) {
  const img = new Image();
  img.onload = () => {
    session.sample = img;
    session.sampleAuto = computeAuto([grab(img, img.naturalWidth, img.naturalHeight)], 'rec709');
    if (!currentClip()) {
      applyFormat(img.naturalWidth, img.naturalHeight);
      uploadSrc(img, img.naturalWidth, img.naturalHeight);
      draw();
      notify('picture');
    }
    [...$('samples').children].forEach((b, j) => b.setAttribute('aria-pressed', j === i ? 'true' : 'false'));
  };
  img.onerror = () => console.error(`sample picture ${i + 1} did not load`);
  img.src = SAMPLES[i];
}

/** One button per sample picture; once at start. */
export function initSamples() {
  SAMPLES.forEach((_, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = String(i + 1);
    b.setAttribute('aria-label', `Musterbild ${i + 1}`);
    b.addEventListener('click', () => loadSample(i));
    $('samples').append(b);
  });
}

const hasFiles = (e) => !!e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files');

/** Stage, transport, chooser and drop handlers; once at start. */
export function initStage() {
  stage = $('stage');
  handle = $('handle');
  video = $('video');
  if (typeof video.requestVideoFrameCallback === 'function') watchFrames();

  // The preview is drawn at its size on screen: a new size needs a new drawing.
  if (cv && typeof ResizeObserver === 'function') new ResizeObserver(() => draw()).observe(cv);

  on('select', () => {
    if (session.exporting) return;
    applyFormat(...selectionDims());
    draw();
  });

  stage.addEventListener('pointerdown', (e) => {
    if (!compare.on) return;
    dragging = true;
    try {
      stage.setPointerCapture(e.pointerId);
    } catch {
      // a synthetic pointer has no capture to take
    }
    moveSplit(e);
  });
  stage.addEventListener('pointermove', (e) => {
    if (dragging) moveSplit(e);
  });
  stage.addEventListener('pointerup', () => {
    dragging = false;
  });

  const cmp = $('compare');
  cmp.addEventListener('click', () => {
    compare.on = !compare.on;
    cmp.setAttribute('aria-pressed', String(compare.on));
    placeHandle();
    draw();
  });

  const file = $('file');
  $('open').addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    if (file.files && file.files.length) importFiles(file.files);
    file.value = '';
  });

  // A drag of strip tiles carries no files, so only file drags light the stage.
  const over = (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    stage.classList.add('drag');
  };
  document.addEventListener('dragenter', over);
  document.addEventListener('dragover', over);
  const leave = (e) => {
    if (e.type === 'dragleave' && e.relatedTarget) return;
    stage.classList.remove('drag');
  };
  document.addEventListener('dragleave', leave);
  document.addEventListener('drop', leave);
  document.addEventListener('drop', (e) => {
    if (!e.dataTransfer) return;
    const files = e.dataTransfer.files;
    if (!files || !files.length) return;
    e.preventDefault();
    if (session.exporting || session.importing) return;
    importFiles(files);
  });

  video.addEventListener('seeked', () => {
    const c = currentClip();
    if (session.exporting || !c || c.kind !== 'video') return;
    uploadSrc(video, video.videoWidth, video.videoHeight);
    draw();
    notify('picture');
  });
  $('play').addEventListener('click', () => togglePlay());
  video.addEventListener('play', () => setIcon(PAUSE_PATH));
  // During an export the player plays the clip being recorded: neither the cards
  // nor the slider may take it.
  video.addEventListener('pause', () => {
    setIcon(PLAY_PATH);
    if (!session.exporting) notify('picture');
  });
  $('scrub').addEventListener('input', (e) => {
    if (session.exporting) return;
    const d = video.duration;
    if (d && Number.isFinite(d)) video.currentTime = (Number(e.currentTarget.value) / 1000) * d;
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== ' ') return;
    const c = currentClip();
    if (!c || c.kind === 'photo') return;
    const a = document.activeElement;
    if (a && ['INPUT', 'BUTTON', 'SUMMARY'].includes(a.tagName)) return;
    e.preventDefault();
    togglePlay();
  });
}
