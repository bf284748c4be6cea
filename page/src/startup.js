// Start sequence of the studio page: every section sets itself up here, in page order.
import { $ } from './dom.js';
import { st } from './state.js';
import { S } from './settings.js';
import { setStatus } from './status.js';
import { initControls, loadUI } from './controls.js';
import { initRenderer, glOK, draw, cv } from './renderer.js';
import { initLookCards } from './lookcards.js';
import { initStage, placeHandle, loadSample, tick, SAMPLES } from './playback.js';
import { initClips, importFiles, selectClip } from './clips.js';
import { renderQueue, updateExportBtn } from './exportq.js';

export const NO_GL_TEXT = 'Dieser Browser kann die Vorschau nicht darstellen (WebGL2 fehlt). Bitte Chrome nehmen.';
export const NO_GL_TEXT_MAC = 'Die Vorschau geht auf diesem Mac nicht (WebGL2 fehlt). Bitte macOS aktualisieren.';

// Sparkle dots of the render button: centre x and y in % of the button, diameter in px, lilac.
export const DOTS = [
  [-2, 57.5, 3.2, false], [6, 112.5, 2.4, true], [22, 22.5, 2.4, false], [35, 12.5, 2, true],
  [48, 122.5, 2.8, false], [62, 20, 2, false], [78, 7.5, 2.8, false], [86, 117.5, 2, true],
  [103, 70, 3.2, false], [97, 115, 2.2, true], [15, 127.5, 1.8, false],
];

/** The native file bridge of a native host; absent on this desktop host. */
const MAC = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qrn);

export function sparkles(btn) {
  for (const [x, y, d, lilac] of DOTS) {
    const s = document.createElement('span');
    s.className = lilac ? 'dot l' : 'dot';
    s.setAttribute('aria-hidden', 'true');
    const r = d / 2;
    s.style.width = `${d}px`;
    s.style.height = `${d}px`;
    s.style.left = `calc(${x}% - ${r}px)`;
    s.style.top = `calc(${y}% - ${r}px)`;
    btn.append(s);
  }
}

// Forces a style recalculation so the next animation class starts afresh.
const reflow = (el) => void el.offsetWidth;

function initLogo() {
  const logo = $('logo');
  if (!logo || matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  logo.addEventListener('mouseenter', () => {
    logo.classList.remove('zv-unspin');
    logo.classList.add('zv-spin');
  });
  logo.addEventListener('mouseleave', () => {
    if (!logo.classList.contains('zv-spin')) return;
    logo.classList.remove('zv-spin');
    reflow(logo);
    logo.classList.add('zv-unspin');
  });
  logo.addEventListener('touchstart', () => {
    logo.classList.remove('zv-spin', 'zv-unspin');
    reflow(logo);
    logo.classList.add('zv-spin');
    setTimeout(() => logo.classList.remove('zv-spin'), 900);
  }, { passive: true });
  window.QRN_spin = (v) => logo.dispatchEvent(new MouseEvent(v ? 'mouseenter' : 'mouseleave'));
  window.QRN_logoRect = () => {
    const r = logo.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  };
}

export function start() {
  // Sections in page order; each installs its handlers once. The sound side (live
  // monitor, A/B button, meter) goes after the stage, the export side after the sound.
  initRenderer();
  initClips();
  initControls();
  initLookCards();
  initStage();

  // Decoration and first state.
  sparkles($('export'));
  renderQueue();
  initLogo();
  const Log = window.MP4Box && window.MP4Box.Log;
  if (Log && typeof Log.setLogLevel === 'function') Log.setLogLevel(Log.error);
  if (!glOK) setStatus(MAC ? NO_GL_TEXT_MAC : NO_GL_TEXT, 'err');
  SAMPLES.forEach((_, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = String(i + 1);
    b.setAttribute('aria-label', `Musterbild ${i + 1}`);
    b.addEventListener('click', () => loadSample(i));
    $('samples').append(b);
  });
  loadUI();
  placeHandle();
  updateExportBtn();
  loadSample(0);
  requestAnimationFrame(tick);
  window.__qrn = {
    clips: () => st.clips,
    importFiles,
    selectClip,
    S,
    draw,
    cv,
  };
}
