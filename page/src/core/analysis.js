// Automatic analysis: the auto values measured from small captures of a picture
// (the captures themselves are taken in media/capture.js).
import { log2rec } from './looks.js';
import { clamp } from './util.js';

export const IDENTITY_AUTO = Object.freeze({ exp: 1, wb: Object.freeze([1, 1, 1]), lo: 0, hi: 1 });

/**
 * Capture size for a w × h picture: 64 on the long side. Never below one pixel
 * per side, so a very long thin picture still gives a capture.
 */
export function capSize(w, h) {
  const a = w / h;
  if (a >= 1) return [64, Math.max(1, Math.round(64 / a))];
  return [Math.max(1, Math.round(64 * a)), 64];
}

const luma = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

function pixelCount(raws) {
  let n = 0;
  for (const d of raws) n += d.length >> 2;
  return n;
}

export function computeAuto(raws, material) {
  const slog = material === 'slog3';
  const total = pixelCount(raws || []);
  if (!total) return { exp: 1, wb: [1, 1, 1], lo: 0, hi: 1 };
  const L = new Float64Array(total);
  let n = 0, sum = 0, rs = 0, gs = 0, bs = 0, mids = 0;
  for (const d of raws) {
    for (let p = 0; p + 3 < d.length; p += 4) {
      let r = d[p] / 255, g = d[p + 1] / 255, b = d[p + 2] / 255;
      if (slog) [r, g, b] = log2rec(r, g, b);
      const y = luma(r, g, b);
      L[n++] = y;
      sum += y;
      if (y > 0.15 && y < 0.9) { rs += r; gs += g; bs += b; mids++; }
    }
  }
  L.sort(); // typed arrays sort numerically
  const mean = sum / n;
  const exp = clamp(0.30 / Math.max(mean, 0.02), 0.8, 1.3);
  let wb = [1, 1, 1];
  if (mids > 40) {
    const m = (rs + gs + bs) / 3;
    wb = [clamp(m / rs, 0.95, 1.05), clamp(m / gs, 0.97, 1.03), clamp(m / bs, 0.95, 1.05)];
  }
  const lo = Math.min(L[Math.floor(0.01 * n)], 0.08);
  const hi = Math.max(L[Math.floor(0.99 * n)], 0.86);
  return { exp, wb, lo, hi };
}

export function looksLikeSlog(raws) {
  const total = pixelCount(raws || []);
  if (!total) return false;
  const L = new Float64Array(total);
  let n = 0, satSum = 0, satN = 0;
  for (const d of raws) {
    for (let p = 0; p + 3 < d.length; p += 4) {
      const r = d[p] / 255, g = d[p + 1] / 255, b = d[p + 2] / 255;
      L[n++] = luma(r, g, b);
      const mx = Math.max(r, g, b);
      if (mx > 0.15) { satSum += (mx - Math.min(r, g, b)) / mx; satN++; }
    }
  }
  L.sort();
  const p1 = L[Math.floor(0.01 * n)], p50 = L[Math.floor(0.5 * n)], p995 = L[Math.floor(0.995 * n)];
  const sat = satN ? satSum / satN : 0;
  return p1 > 0.04 && p995 < 0.75 && p50 < 0.5 && sat < 0.35;
}
