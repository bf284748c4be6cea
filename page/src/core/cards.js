// Look card maths: the crop a card shows and its grading, pure so node tests reach it.
import { LOOKS, luts, gradeRGB, lutApply } from './looks.js';

export const TW = 192;
export const TH = 120;

/** Largest centred crop of aspect 192:120 of a w × h picture: [x, y, width, height]. */
export function cropRect(w, h) {
  let cw = w;
  let ch = w / (TW / TH);
  if (ch > h) {
    ch = h;
    cw = h * (TW / TH);
  }
  return [(w - cw) / 2, (h - ch) / 2, cw, ch];
}

/**
 * Grades RGBA pixels in place through look i at full strength. px holds the
 * picture already converted from S-Log3 where needed, as channels 0 to 1.
 */
export function gradePixels(px, out, i) {
  const L = LOOKS[i];
  const lut = luts[i];
  for (let p = 0, q = 0; q < out.length; p += 3, q += 4) {
    let c = [px[p], px[p + 1], px[p + 2]];
    if (L.id !== 'none') c = lut.custom ? lutApply(lut, c[0], c[1], c[2]) : gradeRGB(c[0], c[1], c[2], L);
    // Uint8ClampedArray rounds halves to even and clamps to 0..255.
    out[q] = c[0] * 255;
    out[q + 1] = c[1] * 255;
    out[q + 2] = c[2] * 255;
  }
}
