// Small general helpers of the page; pure, so node tests import them directly.

/** v limited to lo..hi; when lo exceeds hi the result is hi. */
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** Decimal text of n, left-padded with "0" to at least two characters. */
export const pad2 = (n) => String(n).padStart(2, '0');

/** Seconds as "m:ss"; minutes are never split into hours. Negative or non-finite input shows 0:00. */
export function fmtT(s) {
  const t = Number.isFinite(s) && s > 0 ? Math.trunc(s) : 0;
  return `${Math.floor(t / 60)}:${pad2(t % 60)}`;
}

/** A promise that resolves after ms milliseconds. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
