// Pictures and cases shared by the renderer's tests on headless chromium and on the host.

// A busy picture: colour gradients under seeded noise, so every tap of the
// neighbourhood and every channel of the conversion matters.
export function busy(w, h, seed = 7, amp = 60) {
  let r = seed;
  const rnd = () => { r = (r * 1103515245 + 12345) >>> 0; return (r >>> 8) / 16777216; };
  return Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) => [
    (x * 255) / w, (y * 255) / h, ((x + y) * 128) / (w + h) + 64,
  ].map((v) => Math.max(0, Math.min(255, Math.round(v + (rnd() - 0.5) * amp))))));
}

/**
 * A busy picture and [settings, auto, options, size] cases over materials, looks,
 * strengths, divider, turns and fit: together they draw every variant.
 */
export function identityCases() {
  const pic = busy(40, 24);
  const auto = { exp: 1.2, wb: [1.04, 1, 0.95], lo: 0.04, hi: 0.92 };
  const cases = [];
  for (const material of ['rec709', 'slog3']) {
    for (const [look, lookAmt] of [['none', 100], ['golden', 100], ['bw', 50], ['film', 0], ['no-such-look', 70]]) {
      for (const den of [[false, 100], [true, 0], [true, 0.1], [true, 5], [true, 55], [true, 100]]) {
        for (const sharp of [[false, 100], [true, 0], [true, 35], [true, 100]]) {
          cases.push([{ material, look, lookAmt, xDen: den[0], xDenAmt: den[1], xSharp: sharp[0], xSharpAmt: sharp[1],
            xExp: true, xWb: true, xCon: den[1] > 50 }, auto, {}]);
        }
      }
    }
  }
  // Divider, turns, fit and a texel size of its own, each on a few variants.
  const full = { material: 'slog3', look: 'golden', xDen: true, xDenAmt: 40, xSharp: true, xSharpAmt: 60, xCon: true };
  for (const s of [{}, full, { ...full, material: 'rec709', look: 'none' }]) {
    cases.push([s, auto, { split: 0.4 }]);
    cases.push([s, auto, { rot: 1 }, [24, 40]]);
    cases.push([s, auto, { rot: 3, fit: [1.2, 1] }, [24, 40]]);
    cases.push([s, auto, { fit: [1, 1.3], texW: 80, texH: 48 }, [20, 12]]);
  }
  return [pic, cases];
}
