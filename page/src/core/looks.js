// Looks, their baked LUTs, the .cube reader and the S-Log3 conversion.
// Pure maths: no DOM, so the unit tests import it directly.

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

export const LOOKS = [
  { id: 'none', name: 'Original' },
  { id: 'clean', name: 'Clean', con: 0.32, sat: 1.15, lift: 0.008, roll: 0.08,
    sh: [-0.004, 0, 0.008], mid: [0.004, 0, -0.004], hi: [0.004, 0.002, 0], skin: 0.7 },
  { id: 'orangeteal', name: 'Orange & Teal', con: 0.30, sat: 1.10, lift: 0.012, roll: 0.09,
    sh: [-0.035, 0.012, 0.045], mid: [0.012, 0.002, -0.012], hi: [0.035, 0.012, -0.030], skin: 0.3 },
  { id: 'film', name: 'Film', con: 0.22, sat: 0.96, lift: 0.035, roll: 0.14,
    sh: [-0.008, 0.010, 0.012], mid: [0.014, 0.006, -0.010], hi: [0.020, 0.012, -0.012], skin: 0.7 },
  { id: 'neon', name: 'Neon', con: 0.30, sat: 1.18, lift: 0.015, roll: 0.10,
    sh: [-0.025, 0.025, 0.050], mid: [0, -0.006, 0.010], hi: [0.035, -0.010, 0.040], skin: 0.8 },
  { id: 'bleach', name: 'Bleach Bypass', con: 0.45, sat: 0.55, lift: 0.010, roll: 0.06,
    sh: [0, 0, 0.006], mid: [0, 0, 0], hi: [0.006, 0.004, 0], skin: 0.2 },
  { id: 'matte', name: 'Matte', con: 0.12, sat: 0.85, lift: 0.085, roll: 0.16,
    sh: [0.004, 0.004, 0.012], mid: [0.006, 0.003, -0.004], hi: [0.008, 0.006, 0], skin: 0.6 },
  { id: 'golden', name: 'Golden Hour', con: 0.22, sat: 1.08, lift: 0.020, roll: 0.12,
    sh: [0.012, 0.004, -0.010], mid: [0.035, 0.016, -0.030], hi: [0.035, 0.020, -0.035], skin: 0.6 },
  { id: 'nordic', name: 'Nordic', con: 0.24, sat: 0.78, lift: 0.020, roll: 0.10,
    sh: [-0.012, 0.004, 0.030], mid: [-0.010, 0.002, 0.016], hi: [-0.004, 0.004, 0.010], skin: 0.7 },
  { id: 'vintage', name: 'Vintage 70s', con: 0.18, sat: 0.82, lift: 0.055, roll: 0.15,
    sh: [0.020, 0.026, -0.010], mid: [0.026, 0.020, -0.022], hi: [0.030, 0.024, -0.035], skin: 0.5 },
  { id: 'bw', name: 'Schwarz-Weiß', con: 0.38, sat: 0, lift: 0.015, roll: 0.08,
    sh: [0, 0, 0], mid: [0, 0, 0], hi: [0, 0, 0], skin: 0, mono: true },
];

/** Grid points per axis of every built-in LUT. */
export const N = 33;

export const LUT_INVALID = 'Das ist keine gültige 3D-LUT (.cube).';

export function lookIdx(id) {
  const i = LOOKS.findIndex((l) => l.id === id);
  return i < 0 ? 0 : i;
}

const TAU = 2 * Math.PI;

export function gradeRGB(r, g, b, L) {
  if (L.id === 'none') return [r, g, b];
  const c = [r, g, b];
  const t = 1 - 2 * L.roll;
  for (let k = 0; k < 3; k++) {
    let x = c[k];
    x = x - (L.con * Math.sin(TAU * x)) / TAU;
    if (x > t) x = x - ((x - t) * (x - t)) / (4 * L.roll);
    c[k] = x;
  }
  const y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  if (L.mono) {
    const v = L.lift + clamp01(y) * (1 - L.lift);
    return [v, v, v];
  }
  let sk = Math.max(0, 1 - 6 * Math.abs(c[0] - c[2] - 0.18)) * Math.max(0, c[0] - c[1]) * 4 * L.skin;
  sk = sk < 0 ? 0 : sk > 0.85 ? 0.85 : sk;
  const s2 = 1 + (L.sat - 1) * (1 - sk);
  const ws = (1 - y) * (1 - y);
  const wh = y * y;
  const wm = 4 * y * (1 - y) * (1 - 0.6 * sk);
  for (let k = 0; k < 3; k++) {
    let v = y + (c[k] - y) * s2;
    v += L.sh[k] * ws + L.mid[k] * wm + L.hi[k] * wh;
    v = L.lift + v * (1 - L.lift);
    c[k] = clamp01(v);
  }
  return c;
}

export function makeLUT(L) {
  const data = new Float32Array(3 * N * N * N);
  const n = N - 1;
  let o = 0;
  for (let k = 0; k < N; k++) {
    for (let j = 0; j < N; j++) {
      for (let i = 0; i < N; i++) {
        const c = gradeRGB(i / n, j / n, k / n, L);
        data[o++] = c[0];
        data[o++] = c[1];
        data[o++] = c[2];
      }
    }
  }
  return { size: N, data, custom: false };
}

/** Nearest grid entry of LUT l for a colour in 0 to 1. */
export function lutApply(l, r, g, b) {
  const s = l.size;
  const n = s - 1;
  const idx = 3 * (Math.round(clamp01(r) * n) + Math.round(clamp01(g) * n) * s + Math.round(clamp01(b) * n) * s * s);
  const d = l.data;
  return [d[idx], d[idx + 1], d[idx + 2]];
}

/**
 * Grid size of a LUT_3D_SIZE field: its leading integer ("2abc" gives 2), unless
 * the number it starts with has a fraction ("2.5"), which no grid can have.
 */
function cubeSize(field) {
  const m = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?/i.exec(field ?? '');
  return m && Number.isInteger(Number(m[0])) ? parseInt(field, 10) : NaN;
}

/**
 * Reads a .cube text. The entries are counted before anything is sized from the
 * declared grid, so a huge LUT_3D_SIZE line cannot make the page allocate.
 */
export function parseCube(text) {
  let size = NaN;
  const vals = [];
  for (const raw of String(text).split('\n')) {
    const line = raw.trim();
    if (!line || line[0] === '#') continue;
    if (line.slice(0, 11).toUpperCase() === 'LUT_3D_SIZE') {
      size = cubeSize(line.split(/\s+/)[1]);
      continue;
    }
    if (/^[A-Za-z_]/.test(line)) continue;
    const f = line.split(/\s+/);
    if (f.length < 3) continue;
    let ok = true;
    for (const x of f) {
      if (!Number.isFinite(Number(x))) { ok = false; break; }
    }
    if (!ok) continue;
    // The grid is kept as 32-bit floats; an entry that overflows them would turn
    // every picture with this look black.
    for (let k = 0; k < 3; k++) {
      if (!Number.isFinite(Math.fround(Number(f[k])))) throw new Error(LUT_INVALID);
    }
    vals.push(Number(f[0]), Number(f[1]), Number(f[2]));
  }
  if (!(Number.isInteger(size) && size > 0) || vals.length !== 3 * size * size * size) {
    throw new Error(LUT_INVALID);
  }
  return { size, data: Float32Array.from(vals), custom: true };
}

// S-Gamut3.Cine to Rec. 709 primaries; every row sums to 1.
export const SG3C = [
  [1.6269474, -0.5401385, -0.0868089],
  [-0.1785155, 1.4179409, -0.2394254],
  [-0.0444361, -0.1959199, 1.2403560],
];

const SLOG_CUT = 171.2102946929;

export function slog3Lin(v) {
  const y = 876 * v + 64;
  return y >= SLOG_CUT ? Math.pow(10, (y - 420) / 261.5) * 0.19 - 0.01 : ((y - 95) * 0.01125) / (SLOG_CUT - 95);
}

export function srgbOetf(x) {
  x = Math.max(0, x);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
}

export function log2rec(r, g, b) {
  const lr = slog3Lin(r), lg = slog3Lin(g), lb = slog3Lin(b);
  const out = [0, 0, 0];
  for (let k = 0; k < 3; k++) {
    const m = SG3C[k];
    let L = Math.max(0, 1.1 * (m[0] * lr + m[1] * lg + m[2] * lb));
    L = (L * (1 + L / 4)) / (1 + L);
    out[k] = clamp01(srgbOetf(L));
  }
  return out;
}

/** One LUT record per look, in table order; a custom LUT replaces its look's entry. */
export const luts = LOOKS.map(makeLUT);
