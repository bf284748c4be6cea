// 16-bit floats as a GPU stores them: rounded to the nearest, ties to even.

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

/** The 16-bit float nearest to v (ties to even), as its bits. */
export function toHalf(v) {
  f32[0] = v;
  const x = u32[0];
  const sign = (x >>> 16) & 0x8000;
  const exp = (x >>> 23) & 0xff;
  let m = x & 0x7fffff;
  if (exp === 255) return sign | (m ? 0x7e00 : 0x7c00);
  const e = exp - 127 + 15;
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) {
    // Below the normal range: the mantissa with its hidden bit, shifted into place.
    if (e < -10) return sign;
    m |= 0x800000;
    const sh = 14 - e;
    const h = m >>> sh;
    const rest = m & ((1 << sh) - 1);
    const half = 1 << (sh - 1);
    return sign | (h + (rest > half || (rest === half && h & 1) ? 1 : 0));
  }
  // A carry out of the mantissa steps the exponent, up to infinity.
  const h = (e << 10) | (m >>> 13);
  return sign | (h + ((m & 0x1000) && (m & 0x2fff) ? 1 : 0));
}

const HALF_MAX = 65504;
/** v held at the largest finite 16-bit float: an infinite texel filtered with a zero weight gives NaN, drawn black. */
const sat = (v) => toHalf(v > HALF_MAX ? HALF_MAX : v < -HALF_MAX ? -HALF_MAX : v);

/** RGB floats as RGBA 16-bit floats with alpha 1, values beyond the 16-bit range held at its ends. */
export function rgbaHalves(rgb) {
  const n = rgb.length / 3;
  const out = new Uint16Array(n * 4);
  for (let i = 0; i < n; i++) {
    out[i * 4] = sat(rgb[i * 3]);
    out[i * 4 + 1] = sat(rgb[i * 3 + 1]);
    out[i * 4 + 2] = sat(rgb[i * 3 + 2]);
    out[i * 4 + 3] = 0x3c00;
  }
  return out;
}
