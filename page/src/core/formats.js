// Aspect formats of picture sizes and the stage geometry that follows from them.

export const FORMATS = [
  { v: 9 / 16, name: 'Story / Reel', ratio: '9:16' },
  { v: 4 / 5, name: 'Feed', ratio: '4:5' },
  { v: 1, name: 'Quadrat', ratio: '1:1' },
  { v: 4 / 3, name: 'Klassisch', ratio: '4:3' },
  { v: 16 / 9, name: 'Querformat', ratio: '16:9' },
  { v: 2.39, name: 'Kino', ratio: '2.39:1' },
];

const TOLERANCE = 0.04;

export function gcd(a, b) {
  a = Math.abs(a); b = Math.abs(b);
  while (b) [a, b] = [b, a % b];
  return a;
}

/** Format info of a w × h picture: the nearest named format within 4 %, else its own ratio. */
export function detectFormat(w, h) {
  const r = w / h;
  let best = null, bestD = Infinity;
  for (const f of FORMATS) {
    const d = Math.abs(r - f.v) / f.v;
    if (d < TOLERANCE && d < bestD) { best = f; bestD = d; }
  }
  let name, ratio;
  if (best) { name = best.name; ratio = best.ratio; } else {
    const g = gcd(w, h);
    name = 'Eigenes Format';
    ratio = `${w / g}:${h / g}`;
  }
  return { name, ratio, portrait: h > w };
}

/** True for a size the stage can take; anything else leaves the stage as it is. */
export const validSize = (w, h) => Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0;

/**
 * Stage styles and format tag for a w × h picture. Portrait and square pictures are
 * capped by height so the stage never grows taller than min(560px, 60vh).
 */
export function stageFormat(w, h) {
  const f = detectFormat(w, h);
  const maxWidth = h >= w ? `calc(min(560px,60vh) * ${w / h})` : '100%';
  return { info: f, aspectRatio: `${w} / ${h}`, maxWidth, tagName: f.name, tagDetail: `${f.ratio} · ${w}×${h}` };
}
