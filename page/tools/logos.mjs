// The maker's white logos, drawn here so that no picture is copied from anywhere.
import { encodePNG } from './png.mjs';

// 5×7 capitals, enough for the word mark.
const GLYPHS = {
  Z: ['11111', '00001', '00010', '00100', '01000', '10000', '11111'],
  E: ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  V: ['10001', '10001', '10001', '10001', '10001', '01010', '00100'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
  R: ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
  A: ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
};

function canvas(w, h) {
  const px = new Uint8Array(w * h * 4);
  // Soft-edged white disc/box painter with coverage from 4×4 supersampling.
  const cover = (x, y, inside) => {
    let n = 0;
    for (let sy = 0; sy < 4; sy++) for (let sx = 0; sx < 4; sx++) if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) n++;
    return n / 16;
  };
  const paint = (inside, x0 = 0, y0 = 0, x1 = w, y1 = h) => {
    for (let y = Math.max(0, Math.floor(y0)); y < Math.min(h, Math.ceil(y1)); y++) {
      for (let x = Math.max(0, Math.floor(x0)); x < Math.min(w, Math.ceil(x1)); x++) {
        const a = cover(x, y, inside);
        if (!a) continue;
        const i = (y * w + x) * 4;
        px[i] = px[i + 1] = px[i + 2] = 255;
        px[i + 3] = Math.max(px[i + 3], Math.round(a * 255));
      }
    }
  };
  return { px, paint };
}

function drawText(c, text, x, y, cell, gap) {
  let cx = x;
  for (const ch of text) {
    const g = GLYPHS[ch];
    g.forEach((row, gy) => [...row].forEach((bit, gx) => {
      if (bit !== '1') return;
      const bx = cx + gx * cell, by = y + gy * cell;
      c.paint((px, py) => px >= bx && px < bx + cell && py >= by && py < by + cell, bx, by, bx + cell, by + cell);
    }));
    cx += 5 * cell + gap;
  }
}

// The mark: a ring with a diagonal bar, drawn with the same stroke at any size.
function drawMark(c, cx, cy, r, stroke) {
  c.paint((x, y) => {
    const d = Math.hypot(x - cx, y - cy);
    const ring = d <= r && d >= r - stroke;
    const u = (x - cx + (y - cy)) / Math.SQRT2;
    const bar = Math.abs(u) <= stroke / 2 && d <= r - stroke / 2;
    return ring || bar;
  }, cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1);
}

/** White word logo, 400×81. */
export function wordLogo() {
  const w = 400, h = 81, c = canvas(w, h);
  drawMark(c, 40, 40.5, 32, 7);
  drawText(c, 'ZELVORA', 88, 12, 8, 4);
  return encodePNG(w, h, c.px);
}

/** White mark, 291×64. */
export function markLogo() {
  const w = 291, h = 64, c = canvas(w, h);
  drawMark(c, 145.5, 32, 30, 6.5);
  return encodePNG(w, h, c.px);
}
