// The clip strip under the stage.
import { $, el } from '../ui/dom.js';
import { pad2, fmtT } from '../core/util.js';
import { session, on } from '../core/session.js';
import { detectFormat } from '../core/formats.js';
import { selectClip, removeClip, moveClip, plain2d } from '../media/clips.js';

/** The clip record whose tile a strip drag started from; null while no tile is dragged. */
let dragClip = null;
/** Tile element → the clip record it shows. */
const tileClip = new WeakMap();

export function cloneCanvas(c) {
  const n = document.createElement('canvas');
  n.width = c.width;
  n.height = c.height;
  plain2d(n).drawImage(c, 0, 0);
  return n;
}

// Tile handlers look their clip up when they fire: the list may have changed
// since the tile was built, and a tile must never act on another clip.
const indexOf = (c) => session.clips.indexOf(c);

function tile(c, i) {
  const t = el('div', 'clip');
  t.setAttribute('role', 'listitem');
  t.draggable = true;
  t.tabIndex = 0;
  t.setAttribute('aria-current', i === session.cur ? 'true' : 'false');
  t.title = `${c.name} – ziehen zum Sortieren`;

  const x = el('button', 'x', '×');
  x.type = 'button';
  x.setAttribute('aria-label', 'Clip entfernen');
  x.addEventListener('click', (e) => {
    e.stopPropagation();
    const k = indexOf(c);
    if (k >= 0) removeClip(k);
  });

  const du = el('span', 'du', `${c.kind === 'photo' ? 'Foto' : fmtT(c.dur)} · ${detectFormat(c.w, c.h).ratio}`);
  if (c.s?.material === 'slog3') du.append(el('em', '', ' · S-Log3'));

  t.append(cloneCanvas(c.thumb), el('span', 'no', pad2(i + 1)), x, el('span', 'nm', c.name), du);

  const select = () => {
    const k = indexOf(c);
    if (k >= 0) selectClip(k);
  };
  t.addEventListener('click', select);
  t.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    select();
  });
  t.addEventListener('dragstart', (e) => {
    const k = indexOf(c);
    if (k < 0) return e.preventDefault();
    dragClip = c;
    t.classList.add('dragging');
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', String(k));
  });
  t.addEventListener('dragend', () => {
    t.classList.remove('dragging');
    dragClip = null;
  });
  t.addEventListener('dragover', (e) => {
    if (!dragClip) return; // a drag of files goes on to the page's drop
    e.preventDefault();
    t.classList.add('over');
  });
  t.addEventListener('dragleave', () => t.classList.remove('over'));
  t.addEventListener('drop', (e) => {
    if (!dragClip) return;
    e.preventDefault();
    e.stopPropagation();
    t.classList.remove('over');
    moveClip(indexOf(dragClip), indexOf(c));
  });
  return t;
}

export function renderStrip() {
  const box = $('clips');
  if (!box) return;
  // Keyboard focus on a tile moves to the new tile of the same clip.
  const had = box.contains(document.activeElement) ? document.activeElement.closest('.clip') : null;
  const focused = had ? tileClip.get(had) : null;
  // The old tiles' copies are given up now rather than at the next garbage collection.
  for (const c of box.querySelectorAll('.clip > canvas')) c.width = c.height = 0;
  box.replaceChildren();
  $('clipSec').hidden = session.clips.length === 0;
  $('clipCount').textContent = String(session.clips.length);
  session.clips.forEach((c, i) => {
    const t = tile(c, i);
    tileClip.set(t, c);
    box.append(t);
    if (c === focused) t.focus({ preventScroll: true });
  });
  const add = el('button', 'addclip', '+ Clips');
  add.type = 'button';
  add.addEventListener('click', () => $('file')?.click());
  box.append(add);
}

/** Draws the strip again whenever the list or the selection changes; once at start. */
export function initStrip() {
  on('clips', renderStrip);
  on('select', renderStrip);
}
