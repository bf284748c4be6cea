// Look cards and custom LUTs: one card per look showing the current picture through it.
import { $ } from '../ui/dom.js';
import { setStatus } from '../ui/status.js';
import { S, on, notify } from '../core/session.js';
import { LOOKS, luts, lookIdx, log2rec, parseCube, LUT_INVALID } from '../core/looks.js';
import { TW, TH, cropRect, gradePixels } from '../core/cards.js';
import { maxLUT, lutChanged } from '../gpu/renderer.js';
import { draw, srcEl, srcDims } from '../media/preview.js';

export const NO_LOOK_TEXT = 'Erst einen Look wählen, dann die LUT darauf legen.';

let tsrc = null;
let tctx = null;
const cards = [];

/** Redraws every look card from the current preview source. */
export function thumbs() {
  if (!tsrc) return;
  const el = srcEl();
  if (!el) return;
  const [w, h] = srcDims();
  if (!w) return;
  const [x, y, cw, ch] = cropRect(w, h);
  let img;
  try {
    tctx.drawImage(el, x, y, cw, ch, 0, 0, TW, TH);
    img = tctx.getImageData(0, 0, TW, TH);
  } catch (e) {
    console.error(e);
    return;
  }
  const d = img.data;
  const slog = S().material === 'slog3';
  // The picture every card starts from, converted once.
  const px = new Float64Array(TW * TH * 3);
  for (let p = 0, q = 0; q < d.length; p += 3, q += 4) {
    let c = [d[q] / 255, d[q + 1] / 255, d[q + 2] / 255];
    if (slog) c = log2rec(c[0], c[1], c[2]);
    px[p] = c[0];
    px[p + 1] = c[1];
    px[p + 2] = c[2];
  }
  cards.forEach((card, i) => {
    const out = new ImageData(new Uint8ClampedArray(d), TW, TH);
    gradePixels(px, out.data, i);
    card.ctx.putImageData(out, 0, 0);
  });
}

function pickLook(i) {
  S().look = LOOKS[i].id;
  notify('look');
  draw();
}

function openLutChooser() {
  if (S().look === 'none') {
    setStatus(NO_LOOK_TEXT, 'err');
    return;
  }
  $('lutFile').click();
}

async function onLutFile(e) {
  const input = e.currentTarget;
  const f = input.files && input.files[0];
  if (!f) return;
  // The look may have changed while the chooser was open: decide from the one current now.
  const s = S();
  if (s.look === 'none') {
    input.value = '';
    setStatus(NO_LOOK_TEXT, 'err');
    return;
  }
  const i = lookIdx(s.look);
  try {
    const l = parseCube(await f.text());
    // A grid beyond the look texture's limit could not be shown: refuse it like any invalid file.
    if (l.size > maxLUT()) throw new Error(LUT_INVALID);
    luts[i] = l;
    lutChanged();
    draw();
    thumbs();
    setStatus(`LUT „${f.name}“ liegt jetzt auf ${LOOKS[i].name}.`, 'done');
  } catch (err) {
    console.error(err);
    setStatus(err && err.message ? err.message : String(err), 'err');
  } finally {
    input.value = '';
  }
}

/** Builds the cards and installs the LUT chooser; once at start. */
export function initLookCards() {
  tsrc = document.createElement('canvas');
  tsrc.width = TW;
  tsrc.height = TH;
  tctx = tsrc.getContext('2d', { willReadFrequently: true });
  const grid = $('looks');
  LOOKS.forEach((L, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'look';
    b.setAttribute('aria-pressed', 'false');
    const c = document.createElement('canvas');
    c.width = TW;
    c.height = TH;
    const name = document.createElement('span');
    name.textContent = L.name;
    b.append(c, name);
    b.addEventListener('click', () => pickLook(i));
    grid.append(b);
    cards.push({ el: b, ctx: c.getContext('2d') });
  });
  $('lutBtn').addEventListener('click', openLutChooser);
  $('lutFile').addEventListener('change', onLutFile);
  on('select', thumbs);
  on('picture', thumbs);
}
