// Level meter maths: 30 segments over −48 to 0 dBFS RMS, the top three hot.

export const SEGMENTS = 30;
export const HOT_FROM = 27;

/** Root mean square of a list of samples. */
export function rms(buf) {
  let sum = 0;
  for (let i = 0; i < buf.length; i++) sum += buf[i] * buf[i];
  return buf.length ? Math.sqrt(sum / buf.length) : 0;
}

/** Number of lit segments for a linear RMS level. */
export function litSegments(level) {
  const D = 20 * Math.log10(level + 1e-9);
  const k = Math.round(((D + 48) / 48) * SEGMENTS);
  return Math.min(SEGMENTS, Math.max(0, k));
}

/** Class of segment i when k segments are lit: "hot", "on" or "". */
export const segClass = (i, k) => (i >= k ? '' : i >= HOT_FROM ? 'hot' : 'on');

/** Sets the class of each segment element; writes only where it changes. */
export function paintMeter(segs, k) {
  for (let i = 0; i < segs.length; i++) {
    const c = segClass(i, k);
    if (segs[i].className !== c) segs[i].className = c;
  }
}
