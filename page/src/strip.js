// The clip strip under the stage, and fitting the stage to a picture's format.
import { st } from './state.js';
import { $, pad2, fmtT } from './dom.js';
import { FORMATS, detectFormat, stageFormat, validSize } from './formats.js';
import { moveInList } from './clipcore.js';
import { selectClip, removeClip } from './clips.js';

export { FORMATS, detectFormat };

/** The clip record whose tile a strip drag started from. */
let dragClip = null;
/** Tile element → the clip record it shows. */
const tileClip = new WeakMap();

export function cloneCanvas(c) {
  const n = document.createElement('canvas');
  n.width = c.width;
  n.height = c.height;
  n.getContext('2d').drawImage(c, 0, 0);
  return n;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** Moves the clip at `from` to index `to`; the selection follows its clip. */
export function moveClip(from, to) {
  const cur = moveInList(st.clips, from, to, st.cur);
  if (cur === null) return;
  st.cur = cur;
  renderStrip();
}

// Tile handlers look their clip up when they fire: the list may have changed
// since the tile was built, and a tile must never act on another clip.
const indexOf = (c) => st.clips.indexOf(c);

function tile(c, i) {
  const t = el('div', 'clip');
  t.setAttribute('role', 'listitem');
  t.draggable = true;
  t.tabIndex = 0;
  t.setAttribute('aria-current', i === st.cur ? 'true' : 'false');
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
    st.dragFrom = k;
    t.classList.add('dragging');
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', String(k));
  });
  t.addEventListener('dragend', () => {
    t.classList.remove('dragging');
    st.dragFrom = -1;
    dragClip = null;
  });
  t.addEventListener('dragover', (e) => {
    if (st.dragFrom < 0) return; // a drag of files goes on to the page's drop
    e.preventDefault();
    t.classList.add('over');
  });
  t.addEventListener('dragleave', () => t.classList.remove('over'));
  t.addEventListener('drop', (e) => {
    if (st.dragFrom < 0) return;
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
  box.replaceChildren();
  $('clipSec').hidden = st.clips.length === 0;
  $('clipCount').textContent = String(st.clips.length);
  st.clips.forEach((c, i) => {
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

/** Fits the stage to a w × h picture and writes the format tag. */
export function applyFormat(w, h) {
  if (!validSize(w, h)) return;
  const f = stageFormat(w, h);
  const stage = $('stage');
  stage.style.aspectRatio = f.aspectRatio;
  stage.style.maxWidth = f.maxWidth;
  const tag = $('fmtTag');
  tag.textContent = f.tagName;
  tag.append(el('span', '', f.tagDetail));
}
