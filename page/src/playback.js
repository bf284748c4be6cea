// The stage: compare divider, playback of the selected video, file chooser and drops,
// the sample pictures and the per-frame loop.
import { $, fmtT } from './dom.js';
import { st } from './state.js';
import { setStatus } from './status.js';
import { cv, draw, uploadSrc } from './renderer.js';
import { thumbs } from './lookcards.js';
import { grab, computeAuto } from './analysis.js';
import { importFiles } from './clips.js';
import { applyFormat } from './strip.js';
import { ensureLive, live, meterTick } from './audio.js';
import { SAMPLES } from './samples.js';
import { contentShare } from './stagemath.js';

export { SAMPLES };

export const PLAY_PATH = 'M4 2l10 6-10 6z';
export const PAUSE_PATH = 'M3 2h4v12H3zM9 2h4v12H9z';
export const LIVE_FAILED = 'Der Live-Ton ließ sich nicht starten. Das Video läuft ohne Tonbearbeitung.';

let stage = null;
let handle = null;
let video = null;
let dragging = false;

const curClip = () => (st.cur >= 0 ? st.clips[st.cur] || null : null);

export function contentX(e) {
  const a = cv && cv.height ? cv.width / cv.height : 1;
  return contentShare(e.clientX, stage.getBoundingClientRect(), a);
}

export function placeHandle() {
  handle.hidden = !st.compare;
  $('tagL').hidden = !st.compare;
  handle.style.left = `${st.split * 100}%`;
}

function moveSplit(e) {
  st.split = contentX(e);
  placeHandle();
  if (video.paused) draw();
}

export async function togglePlay() {
  const c = curClip();
  if (!c || st.exporting || c.kind === 'photo') return;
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
  const c = curClip();
  if (c && c.kind === 'video' && !st.exporting) {
    if (!video.paused && video.readyState >= 2) {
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
      const sc = $('scrub');
      const v = String(Math.round((video.currentTime / d) * 1000));
      if (sc.value !== v) {
        sc.value = v;
        sc.style.setProperty('--p', `${Number(v) / 10}%`);
      }
    }
  }
  meterTick();
  requestAnimationFrame(tick);
}

/** Loads sample picture i; shown at once when no clip is selected. */
export function loadSample(i) {
  const img = new Image();
  img.onload = () => {
    st.sample = img;
    st.sampleAuto = computeAuto([grab(img, img.naturalWidth, img.naturalHeight)], 'rec709');
    if (st.cur < 0) {
      applyFormat(img.naturalWidth, img.naturalHeight);
      uploadSrc(img, img.naturalWidth, img.naturalHeight);
      draw();
      thumbs();
    }
    [...$('samples').children].forEach((b, j) => b.setAttribute('aria-pressed', j === i ? 'true' : 'false'));
  };
  img.onerror = () => console.error(`sample picture ${i + 1} did not load`);
  img.src = SAMPLES[i];
}

const hasFiles = (e) => !!e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files');

/** Stage, transport, chooser and drop handlers; once at start. */
export function initStage() {
  stage = $('stage');
  handle = $('handle');
  video = $('video');

  stage.addEventListener('pointerdown', (e) => {
    if (!st.compare) return;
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
    st.compare = !st.compare;
    cmp.setAttribute('aria-pressed', String(st.compare));
    placeHandle();
    draw();
  });

  const file = $('file');
  $('open').addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    if (file.files && file.files.length) importFiles(file.files);
    file.value = '';
  });

  const over = (e) => {
    if (st.dragFrom >= 0 || !hasFiles(e)) return;
    e.preventDefault();
    stage.classList.add('drag');
  };
  document.addEventListener('dragenter', over);
  document.addEventListener('dragover', over);
  const leave = (e) => {
    if (st.dragFrom >= 0) return;
    if (e.type === 'dragleave' && e.relatedTarget) return;
    stage.classList.remove('drag');
  };
  document.addEventListener('dragleave', leave);
  document.addEventListener('drop', leave);
  document.addEventListener('drop', (e) => {
    if (st.dragFrom >= 0 || !e.dataTransfer) return;
    const files = e.dataTransfer.files;
    if (!files || !files.length) return;
    e.preventDefault();
    if (st.exporting || st.importing) return;
    importFiles(files);
  });

  video.addEventListener('seeked', () => {
    const c = curClip();
    if (st.exporting || !c || c.kind !== 'video') return;
    uploadSrc(video, video.videoWidth, video.videoHeight);
    draw();
    thumbs();
  });
  $('play').addEventListener('click', () => togglePlay());
  video.addEventListener('play', () => setIcon(PAUSE_PATH));
  video.addEventListener('pause', () => {
    setIcon(PLAY_PATH);
    thumbs();
  });
  $('scrub').addEventListener('input', (e) => {
    const d = video.duration;
    if (d && Number.isFinite(d)) video.currentTime = (Number(e.currentTarget.value) / 1000) * d;
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== ' ') return;
    const c = curClip();
    if (!c || c.kind === 'photo') return;
    const a = document.activeElement;
    if (a && ['INPUT', 'BUTTON', 'SUMMARY'].includes(a.tagName)) return;
    e.preventDefault();
    togglePlay();
  });
}
