// The analysis capture: a picture drawn small on a canvas made on first use.
import { capSize } from '../core/analysis.js';

let an = null;
let anCtx = null;

/** The analysis capture of a picture element of size w × h: RGBA bytes, rows from the top. */
export function grab(el, w, h) {
  if (!an) {
    an = document.createElement('canvas');
    an.width = 64;
    an.height = 36;
    anCtx = an.getContext('2d', { willReadFrequently: true });
  }
  const [cw, ch] = capSize(w, h);
  if (an.width !== cw) an.width = cw;
  if (an.height !== ch) an.height = ch;
  anCtx.clearRect(0, 0, cw, ch);
  anCtx.drawImage(el, 0, 0, cw, ch);
  return anCtx.getImageData(0, 0, cw, ch).data;
}
