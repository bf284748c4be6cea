// The maker's white logos, drawn here so that no picture is copied from anywhere.
import { encodePNG } from './png.mjs';

// Geometric capitals as stroke centre lines in a box one cap height high:
// [width, segments [[x1, y1, x2, y2]...], ellipses [[cx, cy, rx, ry, fromDeg, toDeg]...]].
const GLYPHS = {
  Z: [0.62, [[0, 0, 0.62, 0], [0.62, 0, 0, 1], [0, 1, 0.62, 1]], []],
  E: [0.54, [[0, 0, 0, 1], [0, 0, 0.54, 0], [0, 0.5, 0.46, 0.5], [0, 1, 0.54, 1]], []],
  L: [0.5, [[0, 0, 0, 1], [0, 1, 0.5, 1]], []],
  V: [0.72, [[0, 0, 0.36, 1], [0.36, 1, 0.72, 0]], []],
  O: [0.84, [], [[0.42, 0.5, 0.42, 0.5, 0, 360]]],
  R: [0.6, [[0, 0, 0, 1], [0, 0, 0.33, 0], [0, 0.56, 0.33, 0.56], [0.3, 0.56, 0.6, 1]], [[0.33, 0.28, 0.26, 0.28, -90, 90]]],
  A: [0.74, [[0, 1, 0.37, 0], [0.37, 0, 0.74, 1], [0.15, 0.66, 0.59, 0.66]], []],
};

const segDist = (px, py, x1, y1, x2, y2) => {
  const dx = x2 - x1, dy = y2 - y1;
  const t = Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy || 1)));
  return Math.hypot(px - x1 - t * dx, py - y1 - t * dy);
};

// Distance to an elliptic arc, sampled finely enough for logo sizes.
const arcDist = (px, py, [cx, cy, rx, ry, a0, a1]) => {
  let best = Infinity;
  for (let a = a0; a <= a1; a += 2) {
    const r = (a * Math.PI) / 180;
    best = Math.min(best, Math.hypot(px - (cx + rx * Math.cos(r)), py - (cy + ry * Math.sin(r))));
  }
  return best;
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

// Letters of cap height h and stroke sw, starting at (x, y) top left; returns the end x.
function drawText(c, text, x, y, h, sw, track) {
  let cx = x + sw / 2;
  for (const ch of text) {
    const [w, segs, arcs] = GLYPHS[ch];
    const ox = cx, oy = y + sw / 2, hh = h - sw;
    const S = segs.map(([a, b, d, e]) => [ox + a * hh, oy + b * hh, ox + d * hh, oy + e * hh]);
    const E = arcs.map(([a, b, rx, ry, f, t]) => [ox + a * hh, oy + b * hh, rx * hh, ry * hh, f, t]);
    c.paint((px, py) => S.some((q) => segDist(px, py, ...q) <= sw / 2) || E.some((q) => arcDist(px, py, q) <= sw / 2),
      ox - sw, y - 1, ox + w * hh + sw, y + h + 1);
    cx += w * hh + track + sw;
  }
  return cx - track - sw / 2;
}

// The mark: a ring around a Z, drawn with the same stroke at any size.
function drawMark(c, cx, cy, r, stroke) {
  c.paint((x, y) => {
    const d = Math.hypot(x - cx, y - cy);
    return d <= r && d >= r - stroke;
  }, cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1);
  const h = r * 1.1, sw = stroke * 0.85, w = GLYPHS.Z[0] * (h - sw) + sw;
  drawText(c, 'Z', cx - w / 2, cy - h / 2, h, sw, 0);
}

/** White word logo, 400×81. */
export function wordLogo() {
  const w = 400, h = 81, c = canvas(w, h);
  drawMark(c, 40, 40.5, 32, 7);
  drawText(c, 'ZELVORA', 92, 15.5, 50, 7.5, 9);
  return encodePNG(w, h, c.px);
}

/** White mark, 291×64. */
export function markLogo() {
  const w = 291, h = 64, c = canvas(w, h);
  drawMark(c, 145.5, 32, 30, 6.5);
  return encodePNG(w, h, c.px);
}
