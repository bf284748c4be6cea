// Draws the three built-in sample pictures: dim party scenes with a crowd in
// silhouette, coloured stage beams and out-of-focus light dots. Procedural and
// seeded, so every build makes the same JPEGs.
import jpeg from 'jpeg-js';

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Smooth value noise on a coarse grid, for haze.
function noiseField(w, h, cell, rand) {
  const gw = Math.ceil(w / cell) + 2;
  const gh = Math.ceil(h / cell) + 2;
  const g = Float32Array.from({ length: gw * gh }, rand);
  const sm = (t) => t * t * (3 - 2 * t);
  return (x, y) => {
    const fx = x / cell, fy = y / cell;
    const ix = Math.floor(fx), iy = Math.floor(fy);
    const tx = sm(fx - ix), ty = sm(fy - iy);
    const a = g[iy * gw + ix], b = g[iy * gw + ix + 1];
    const c = g[(iy + 1) * gw + ix], d = g[(iy + 1) * gw + ix + 1];
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
  };
}

const SCENES = [
  { w: 720, h: 1280, seed: 11, beams: [[0.95, 0.15, 0.75], [0.2, 0.35, 1.0], [0.6, 0.2, 1.0], [1.0, 0.35, 0.2]], dots: [[1.0, 0.5, 0.2], [0.9, 0.2, 0.8], [0.3, 0.5, 1.0]] },
  { w: 1280, h: 720, seed: 23, beams: [[0.1, 0.8, 0.9], [0.9, 0.1, 0.5], [0.3, 0.3, 1.0], [0.1, 0.9, 0.5], [0.9, 0.6, 0.2]], dots: [[0.2, 0.9, 1.0], [1.0, 0.3, 0.6], [1.0, 0.8, 0.4]] },
  { w: 720, h: 1280, seed: 37, beams: [[1.0, 0.55, 0.15], [0.95, 0.2, 0.25], [0.5, 0.25, 0.95]], dots: [[1.0, 0.7, 0.3], [1.0, 0.35, 0.2], [0.7, 0.4, 1.0]] },
];

/** Renders scene k into RGBA bytes. */
export function renderScene(k) {
  const S = SCENES[k];
  const { w, h } = S;
  const rand = rng(S.seed);
  const haze = noiseField(w, h, Math.max(w, h) / 9, rand);
  const fine = noiseField(w, h, Math.max(w, h) / 40, rand);
  const img = new Float32Array(w * h * 3);
  const unit = Math.min(w, h);

  // Background: a deep violet dark, a little lighter towards the stage.
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const t = y / h;
      const hz = 0.6 + 0.8 * haze(x, y);
      const o = (y * w + x) * 3;
      img[o] = (0.006 + 0.008 * (1 - t)) * hz;
      img[o + 1] = (0.003 + 0.004 * (1 - t)) * hz;
      img[o + 2] = (0.014 + 0.016 * (1 - t)) * hz;
    }
  }

  // Stage beams from lamps along the top edge.
  const beams = [];
  const nb = S.beams.length + 2;
  for (let i = 0; i < nb; i++) {
    const col = S.beams[i % S.beams.length];
    const sx = w * (0.08 + 0.84 * (i + 0.5 * rand()) / nb);
    const sy = -0.02 * h + rand() * 0.06 * h;
    const ang = Math.PI / 2 + (rand() - 0.5) * 1.1;
    beams.push({ sx, sy, dx: Math.cos(ang), dy: Math.sin(ang), wid: 0.025 + rand() * 0.04, col, pow: 0.5 + rand() * 0.6 });
  }
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 3;
      const hz = 0.15 + 1.1 * haze(x * 1.3, y * 0.7) ** 2 * (0.6 + 0.8 * fine(x, y));
      for (const b of beams) {
        const vx = x - b.sx, vy = y - b.sy;
        const d = Math.hypot(vx, vy) + 1;
        const along = (vx * b.dx + vy * b.dy) / d;
        if (along <= 0) continue;
        const across = Math.sqrt(Math.max(0, 1 - along * along));
        const e = Math.exp(-((across / b.wid) ** 2));
        const fall = 1 / (1 + (d / (0.9 * h)) ** 2);
        const v = (e + 0.25 * e ** 8) * fall * hz * b.pow * 0.45;
        img[o] += b.col[0] * v;
        img[o + 1] += b.col[1] * v;
        img[o + 2] += b.col[2] * v;
      }
    }
  }
  // Lamp glows.
  for (const b of beams) {
    const r = unit * 0.07;
    for (let y = Math.max(0, Math.floor(b.sy - r)); y < Math.min(h, b.sy + r); y++) {
      for (let x = Math.max(0, Math.floor(b.sx - r)); x < Math.min(w, b.sx + r); x++) {
        const q = Math.hypot(x - b.sx, y - b.sy) / r;
        if (q >= 1) continue;
        const v = (1 - q) ** 3 * 1.6 * b.pow;
        const o = (y * w + x) * 3;
        img[o] += (0.6 + 0.4 * b.col[0]) * v;
        img[o + 1] += (0.6 + 0.4 * b.col[1]) * v;
        img[o + 2] += (0.6 + 0.4 * b.col[2]) * v;
      }
    }
  }

  // Out-of-focus light dots: soft discs with a faint brighter rim.
  const nd = 42;
  for (let i = 0; i < nd; i++) {
    const col = S.dots[Math.floor(rand() * S.dots.length)];
    const r = unit * (0.012 + rand() * rand() * 0.06);
    const cx = rand() * w;
    const cy = (0.02 + rand() * 0.7) * h;
    const a = 0.03 + rand() * rand() * 0.3;
    for (let y = Math.max(0, Math.floor(cy - r - 2)); y < Math.min(h, cy + r + 2); y++) {
      for (let x = Math.max(0, Math.floor(cx - r - 2)); x < Math.min(w, cx + r + 2); x++) {
        const q = Math.hypot(x - cx, y - cy);
        const cov = Math.min(1, Math.max(0, r - q + 0.5)) ;
        if (cov <= 0) continue;
        const rim = 1 + 0.6 * Math.max(0, q / r - 0.75) * 4;
        const v = a * cov * rim;
        const o = (y * w + x) * 3;
        img[o] += col[0] * v;
        img[o + 1] += col[1] * v;
        img[o + 2] += col[2] * v;
      }
    }
  }

  // Crowd: two rows of silhouettes along the bottom, the back row hazier.
  const mask = new Float32Array(w * h);
  const rows = [
    { base: 0.80, size: 0.055, shade: 0.35, gap: 0.75 },
    { base: 0.90, size: 0.085, shade: 0.0, gap: 0.8 },
  ];
  for (const row of rows) {
    mask.fill(0);
    const hr = unit * row.size * 0.5;
    let x = -hr * rand() * 2;
    while (x < w + hr * 2) {
      const s = hr * (0.85 + rand() * 0.3);
      const hx = x + (rand() - 0.5) * s;
      const hy = row.base * h + (rand() - 0.5) * s * 1.2;
      const arms = rand() < 0.28;
      const armSide = rand() < 0.5 ? -1 : 1;
      const armX = hx + armSide * s * (1.6 + rand() * 0.8);
      const armY = hy - s * (2.5 + rand() * 1.5);
      const sdf = (px, py) => {
        let d = Math.hypot(px - hx, py - hy) - s; // head
        // shoulders and body: a wide rounded box below the head
        const bx = Math.abs(px - hx) - s * 1.7, by = py - (hy + s * 1.4);
        const body = by < 0 ? Math.hypot(Math.max(bx, 0), by) - s * 0.9 : Math.max(bx, 0) - s * 0.9 + Math.min(0, 0);
        d = Math.min(d, Math.max(body, -1e9));
        const neck = Math.max(Math.abs(px - hx) - s * 0.45, Math.abs(py - (hy + s)) - s * 0.6);
        d = Math.min(d, neck);
        if (arms) {
          // a raised arm: a capsule from the shoulder to the hand
          const ax = hx + armSide * s * 1.3, ay = hy + s * 1.4;
          const ux = armX - ax, uy = armY - ay;
          const t = Math.max(0, Math.min(1, ((px - ax) * ux + (py - ay) * uy) / (ux * ux + uy * uy)));
          d = Math.min(d, Math.hypot(px - ax - ux * t, py - ay - uy * t) - s * 0.36);
        }
        return d;
      };
      const x0 = Math.max(0, Math.floor(Math.min(hx - s * 3, armX - s))), x1 = Math.min(w, Math.ceil(Math.max(hx + s * 3, armX + s)));
      const y0 = Math.max(0, Math.floor(Math.min(hy - s * 1.2, armY - s))), y1 = h;
      for (let yy = y0; yy < y1; yy++) {
        for (let xx = x0; xx < x1; xx++) {
          const c = Math.min(1, Math.max(0, 0.5 - sdf(xx, yy)));
          const m = yy * w + xx;
          if (c > mask[m]) mask[m] = c;
        }
      }
      x += s * 2 * (row.gap + rand() * 0.5);
    }
    for (let p = 0; p < w * h; p++) {
      const c = mask[p];
      if (!c) continue;
      const o = p * 3;
      const keep = row.shade * 0.5;
      // silhouettes keep a trace of the light behind them, the back row more of it
      img[o] = img[o] * (1 - c) + c * (img[o] * keep + 0.004);
      img[o + 1] = img[o + 1] * (1 - c) + c * (img[o + 1] * keep + 0.003);
      img[o + 2] = img[o + 2] * (1 - c) + c * (img[o + 2] * keep + 0.007);
    }
  }

  // Tone, vignette, grain; display encoding.
  const out = new Uint8Array(w * h * 4);
  const grain = rng(S.seed * 7 + 1);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const p = y * w + x;
      const vx = x / w - 0.5, vy = y / h - 0.5;
      const vig = 1 - 0.55 * (vx * vx + vy * vy) * 2;
      const n = (grain() + grain() + grain() - 1.5) * 0.018;
      for (let c = 0; c < 3; c++) {
        let v = img[p * 3 + c] * vig;
        v = 1 - Math.exp(-1.6 * v); // soft highlight roll-off
        v = Math.pow(Math.max(0, v), 1 / 2.2) + n;
        out[p * 4 + c] = Math.max(0, Math.min(255, Math.round(v * 255)));
      }
      out[p * 4 + 3] = 255;
    }
  }
  return { width: w, height: h, data: out };
}

/** Encodes scene k as a JPEG close to the target size. */
export function sampleJpeg(k, target = 100 * 1024) {
  const raw = renderScene(k);
  let lo = 40, hi = 95, best = null;
  while (lo <= hi) {
    const q = (lo + hi) >> 1;
    const buf = jpeg.encode(raw, q).data;
    if (!best || Math.abs(buf.length - target) < Math.abs(best.length - target)) best = buf;
    if (buf.length > target) hi = q - 1;
    else lo = q + 1;
  }
  return Buffer.from(best);
}

export const SAMPLE_COUNT = SCENES.length;

/**
 * Writes sample-1.jpg … into dir unless they are there from this very generator
 * (a stamp of its source), so repeated builds skip the drawing.
 */
export async function ensureSamples(dir) {
  const { readFile, writeFile, mkdir } = await import('node:fs/promises');
  const { createHash } = await import('node:crypto');
  const { join } = await import('node:path');
  const src = await readFile(new URL(import.meta.url));
  const stamp = createHash('sha256').update(src).digest('hex');
  const stampFile = join(dir, 'samples.stamp');
  const old = await readFile(stampFile, 'utf8').catch(() => '');
  if (old === stamp) return;
  await mkdir(dir, { recursive: true });
  for (let k = 0; k < SAMPLE_COUNT; k++) await writeFile(join(dir, `sample-${k + 1}.jpg`), sampleJpeg(k));
  await writeFile(stampFile, stamp);
}
