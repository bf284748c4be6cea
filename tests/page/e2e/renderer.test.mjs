// The renderer on a bare page with software WebGL2: pictures in, pixels read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openGLPage } from './glpage.mjs';
import { busy, identityCases } from './variant-cases.mjs';
import { log2rec } from '../../../page/src/core/looks.js';

let s;
before(async () => { s = await openGLPage(); });
after(async () => { if (s) await s.close(); });

const run = (rows, set = {}, auto = {}, opts = {}, size) =>
  s.page.evaluate(([r, a, b, c, d]) => window.T.run(r, a, b, c, d), [rows, set, auto, opts, size]);
const nearPx = (got, want, eps, what) => {
  for (let k = 0; k < 3; k++) assert.ok(Math.abs(got[k] - want[k]) <= eps, `${what}: got ${got}, want ${want}`);
};
const uniform = (w, h, p) => Array.from({ length: h }, () => Array.from({ length: w }, () => p));

const A = [255, 0, 0], B = [0, 255, 0], C = [0, 0, 255], D = [255, 255, 0], E = [0, 255, 255], F = [255, 0, 255];

test('context, program and both textures are up', async () => {
  assert.equal(await s.page.evaluate(() => window.T.R.glOK), true);
  assert.deepEqual(s.errors, []);
});

test('orientation: upright output for the four quarter turns', async () => {
  const stored = [[A, B], [C, D], [E, F]]; // 2 wide, 3 high
  const cases = [
    [0, [2, 3], [[A, B], [C, D], [E, F]]],
    [1, [3, 2], [[E, C, A], [F, D, B]]], // turned clockwise
    [2, [2, 3], [[F, E], [D, C], [B, A]]],
    [3, [3, 2], [[B, D, F], [A, C, E]]], // turned counter-clockwise
  ];
  for (const [rot, size, want] of cases) {
    assert.deepEqual(await run(stored, {}, {}, { rot }, size), want, `rot ${rot}`);
  }
});

test('a VideoFrame goes into the source texture upright, like its picture, directly and by the 2D canvas route', async () => {
  const pic = busy(6, 4);
  const got = await s.page.evaluate((p) => window.T.runFrame(p), pic);
  assert.deepEqual(got, await run(pic));
  assert.deepEqual(got, pic);
  assert.deepEqual(await s.page.evaluate((p) => window.T.runFrame(p, {}, {}, {}, 'canvas'), pic), pic);
});

test('fit leaves black bars outside the scaled picture', async () => {
  const out = await run(uniform(1, 12, [200, 100, 50]), {}, {}, { fit: [1, 1.5] });
  const col = out.map((row) => row[0]);
  for (const y of [0, 1, 10, 11]) assert.deepEqual(col[y], [0, 0, 0], `row ${y}`);
  for (let y = 2; y <= 9; y++) nearPx(col[y], [200, 100, 50], 1, `row ${y}`);
  const wide = await run(uniform(12, 1, [200, 100, 50]), {}, {}, { fit: [1.5, 1] });
  assert.deepEqual(wide[0][0], [0, 0, 0]);
  nearPx(wide[0][6], [200, 100, 50], 1, 'middle');
});

test('exposure, white balance and levels follow their switches and strengths', async () => {
  const grey = uniform(2, 2, [102, 102, 102]); // 0.4
  const cases = [
    ['identity auto values', { xExp: true, xWb: true }, {}, [102, 102, 102]],
    ['full exposure', { xExp: true, xExpAmt: 100 }, { exp: 1.25 }, [127.5, 127.5, 127.5]],
    ['60 % exposure', { xExp: true, xExpAmt: 60 }, { exp: 1.25 }, [117.3, 117.3, 117.3]],
    ['exposure switched off', { xExp: false, xExpAmt: 100 }, { exp: 1.25 }, [102, 102, 102]],
    ['white balance', { xWb: true, xWbAmt: 100 }, { wb: [1.05, 0.97, 0.95] }, [107.1, 98.94, 96.9]],
    ['levels off', { xCon: false, xConAmt: 100 }, { lo: 0.08, hi: 0.86 }, [102, 102, 102]],
    ['levels 0.08 to 0.86', { xCon: true, xConAmt: 100 }, { lo: 0.08, hi: 0.86 }, [(0.4 - 0.08) / 0.78 * 255].flatMap((v) => [v, v, v])],
    ['span never below 0.2', { xCon: true, xConAmt: 100 }, { lo: 0.3, hi: 0.35 }, [(0.4 - 0.3) / 0.2 * 255].flatMap((v) => [v, v, v])],
    ['gain clamps at white', { xExp: true, xExpAmt: 100 }, { exp: 3 }, [255, 255, 255]],
  ];
  for (const [what, set, auto, want] of cases) nearPx((await run(grey, set, auto))[1][1], want, 1.5, what);
});

test('a look and its amount', async () => {
  const src = [128, 102, 77];
  const graded = await s.page.evaluate((p) => {
    const { looks } = window.T;
    return looks.gradeRGB(p[0] / 255, p[1] / 255, p[2] / 255, looks.LOOKS[looks.lookIdx('golden')]).map((v) => v * 255);
  }, src);
  const pic = uniform(2, 2, src);
  nearPx((await run(pic, { look: 'golden', lookAmt: 100 }))[0][0], graded, 3, 'full look');
  nearPx((await run(pic, { look: 'golden', lookAmt: 50 }))[0][0], graded.map((v, k) => (v + src[k]) / 2), 3, 'half look');
  nearPx((await run(pic, { look: 'golden', lookAmt: 0 }))[0][0], src, 1, 'no amount');
  nearPx((await run(pic, { look: 'none', lookAmt: 100 }))[0][0], src, 1, 'look none');
  nearPx((await run(pic, { look: 'no-such-look', lookAmt: 100 }))[0][0], src, 1.5, 'unknown id: identity LUT');
  const bw = await run(pic, { look: 'bw', lookAmt: 100 });
  assert.ok(Math.abs(bw[0][0][0] - bw[0][0][2]) <= 1, `black-and-white is grey: ${bw[0][0]}`);
});

test('S-Log3 material is converted before anything else, on both sides of the split', async () => {
  const pic = uniform(4, 1, [104, 104, 104]);
  const want = 0.4556596 * 255; // reference value of the conversion for code 104
  const out = await run(pic, { material: 'slog3' }, {}, { split: 0.5 });
  for (const p of out[0]) nearPx(p, [want, want, want], 1.5, 'converted grey');
});

test('split: left of it the picture before treatment', async () => {
  const pic = uniform(4, 1, [102, 102, 102]);
  const set = { xExp: true, xExpAmt: 100, look: 'clean' };
  const auto = { exp: 1.25 };
  const half = await run(pic, set, auto, { split: 0.5 });
  nearPx(half[0][0], [102, 102, 102], 1, 'left');
  nearPx(half[0][1], [102, 102, 102], 1, 'left');
  assert.ok(half[0][2][1] > 115 && half[0][3][1] > 115, `right treated: ${half[0][2]}`);
  const none = await run(pic, set, auto, { split: 0 });
  assert.deepEqual(none[0][0], half[0][3]);
  const all = await run(pic, set, auto, { split: 1 });
  nearPx(all[0][3], [102, 102, 102], 1, 'split 1');
});

test('denoise smooths small differences, sharpening lifts edges', async () => {
  const chk = Array.from({ length: 6 }, (_, y) => Array.from({ length: 6 }, (_, x) => ((x + y) & 1 ? [110, 110, 110] : [96, 96, 96])));
  const raw = await run(chk);
  const den = await run(chk, { xDen: true, xDenAmt: 100 });
  const spread = (o) => Math.abs(o[2][2][0] - o[2][3][0]);
  assert.ok(spread(den) < spread(raw) / 2, `denoised spread ${spread(den)} vs ${spread(raw)}`);
  const edge = [[50, 50, 50, 200, 200, 200].map((v) => [v, v, v])];
  const sh = await run(edge, { xSharp: true, xSharpAmt: 100 });
  assert.ok(sh[0][2][0] < 45 && sh[0][3][0] > 205, `edge ${sh[0].map((p) => p[0])}`);
  const flat = await run(uniform(3, 3, [90, 90, 90]), { xSharp: true, xSharpAmt: 100, xDen: true, xDenAmt: 100 });
  nearPx(flat[1][1], [90, 90, 90], 1, 'flat picture unchanged');
});

test('GL state stays honest: flip per upload, unit 0 active, viewport per render', async () => {
  const up = [[A], [C]]; // red on top, blue below
  const quad = [[A, B], [C, D]];
  const r = await s.page.evaluate(([up, quad]) => {
    const { R, run } = window.T;
    const gl = R.gl;
    const res = {};
    run(up, { look: 'clean', lookAmt: 0 });
    run(up, { look: 'film', lookAmt: 0 }); // a look change uploads the 3D texture unflipped
    res.unit = gl.getParameter(gl.ACTIVE_TEXTURE) === gl.TEXTURE0;
    res.afterLook = run(up, { look: 'film', lookAmt: 0 });
    // An export caller that turned flipping off for its own upload.
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    R.lutChanged();
    R.useLUT(window.T.looks.lookIdx('film'));
    res.flipKept = gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL) === false;
    res.afterExport = run(up);
    // A larger canvas first, then a small one: the viewport must follow.
    run(quad, {}, {}, {}, [8, 8]);
    res.small = run(quad, {}, {}, {}, [2, 2]);
    return res;
  }, [up, quad]);
  assert.equal(r.unit, true);
  assert.equal(r.flipKept, true);
  assert.deepEqual(r.afterLook, [[A], [C]]);
  assert.deepEqual(r.afterExport, [[A], [C]]);
  assert.deepEqual(r.small, [[A, B], [C, D]]);
});

test('a look change uploads its LUT once; a custom LUT replaces it', async () => {
  const r = await s.page.evaluate(() => {
    const { R, looks, run } = window.T;
    const pic = [[51, 102, 204]];
    // invert everything on the look matte
    const inv = new Float32Array(24);
    for (let e = 0; e < 8; e++) inv.set([1 - (e & 1), 1 - ((e >> 1) & 1), 1 - ((e >> 2) & 1)], e * 3);
    const i = looks.lookIdx('matte');
    const old = looks.luts[i];
    const rec = { size: 2, data: inv, custom: true };
    looks.luts[i] = rec;
    const custom = run([pic], { look: 'matte' })[0][0]; // a new LUT record is taken up by itself
    rec.data = new Float32Array(24).fill(0.5);
    const stale = run([pic], { look: 'matte' })[0][0]; // the same record is not uploaded again
    R.lutChanged();
    const flat = run([pic], { look: 'matte' })[0][0];
    looks.luts[i] = old;
    R.lutChanged();
    return { custom, stale, flat };
  });
  nearPx(r.custom, [204, 153, 51], 2, 'inverted by the custom LUT');
  assert.deepEqual(r.stale, r.custom);
  nearPx(r.flat, [128, 128, 128], 2, 'uploaded again once told');
});

test('every variant draws the pixels of the single program', async () => {
  const [pic, cases] = identityCases();
  const out = await s.page.evaluate(([p, c]) => window.T.identity(p, c), [pic, cases]);
  const bad = out.map((r, i) => ({ ...r, i, s: cases[i][0], o: cases[i][2] })).filter((r) => r.n);
  assert.deepEqual(bad, []);
  assert.equal(new Set(out.map((r) => r.variant)).size, 16, 'every variant was drawn');
});

// The treatment of one output pixel (x, y) of a picture drawn at its own size,
// worked out here from the stages' formulas: bilinear taps 1.5 texels apart,
// the page's own log2rec, the edge-aware denoise, the sharpening and gain/levels.
function treated(pic, s, a, x, y) {
  const h = pic.length, w = pic[0].length;
  const at = (i, j) => pic[Math.min(h - 1, Math.max(0, j))][Math.min(w - 1, Math.max(0, i))];
  const tap = (dx, dy) => {
    const X = x + dx, Y = y + dy, x0 = Math.floor(X), y0 = Math.floor(Y), tx = X - x0, ty = Y - y0;
    const c = [0, 1, 2].map((k) => ((1 - ty) * ((1 - tx) * at(x0, y0)[k] + tx * at(x0 + 1, y0)[k])
      + ty * ((1 - tx) * at(x0, y0 + 1)[k] + tx * at(x0 + 1, y0 + 1)[k])) / 255);
    return s.material === 'slog3' ? log2rec(...c) : c;
  };
  const den = s.xDen ? s.xDenAmt / 100 : 0, sharp = s.xSharp ? s.xSharpAmt / 100 : 0;
  const c = tap(0, 0);
  const sr = 0.015 + 0.10 * den;
  const acc = [...c], box = [...c];
  let wsum = 1;
  for (let j = -1; j <= 1; j++) {
    for (let i = -1; i <= 1; i++) {
      if (!i && !j) continue;
      const n = tap(i * 1.5, j * 1.5);
      const d2 = n.reduce((t, v, k) => t + (v - c[k]) ** 2, 0);
      const kk = Math.exp(-d2 / (2 * sr * sr));
      for (let k = 0; k < 3; k++) { box[k] += n[k]; acc[k] += n[k] * kk; }
      wsum += kk;
    }
  }
  const cl = (v) => Math.min(1, Math.max(0, v));
  const e = s.xExp ? s.xExpAmt / 100 : 0, wb = s.xWb ? s.xWbAmt / 100 : 0, lv = s.xCon ? s.xConAmt / 100 : 0;
  const black = a.lo * lv, white = 1 - (1 - a.hi) * lv;
  return c.map((ck, k) => {
    let b = den > 0.001 ? ck + (acc[k] / wsum - ck) * cl(1.4 * den) : ck;
    b = cl(b + 1.6 * sharp * (b - box[k] / 9));
    b = cl(b * (1 + (a.exp - 1) * e) * (1 + (a.wb[k] - 1) * wb));
    return cl((b - black) / Math.max(white - black, 0.2)) * 255;
  });
}

test('rendered pixels follow the conversion and the filter worked out independently', async () => {
  const auto = { exp: 1.15, wb: [1.03, 1, 0.96], lo: 0.05, hi: 0.9 };
  const strengths = [[0, 0], [3, 0], [25, 0], [60, 0], [100, 0], [0, 40], [0, 100], [30, 70]];
  const worst = [];
  for (const [bi, base] of [[200, 80, 40], [40, 120, 200], [90, 200, 60], [150, 150, 150], [230, 30, 140]].entries()) {
    // Noise around the base colour: small differences for the denoise, edges for the sharpening.
    const pic = busy(12, 10, 11 + bi, 0).map((row, y) => row.map((_, x) => {
      const n = ((x * 7 + y * 13 + bi * 5) % 9) - 4;
      return base.map((v, k) => Math.max(0, Math.min(255, v + n * (k + 2))));
    }));
    for (const material of ['rec709', 'slog3']) {
      for (const [d, sh] of strengths) {
        const set = { material, xDen: d > 0, xDenAmt: d, xSharp: sh > 0, xSharpAmt: sh, xExp: true, xExpAmt: 50, xWb: true, xWbAmt: 100, xCon: bi === 1, xConAmt: 100 };
        const out = await run(pic, set, auto);
        let max = 0, where = null;
        for (let y = 2; y < 8; y++) {
          for (let x = 2; x < 10; x++) {
            const want = treated(pic, set, auto, x, y);
            for (let k = 0; k < 3; k++) {
              const dv = Math.abs(out[y][x][k] - want[k]);
              if (dv > max) { max = dv; where = { x, y, got: out[y][x], want: want.map((v) => +v.toFixed(1)) }; }
            }
          }
        }
        worst.push({ base, material, d, sh, max: +max.toFixed(2), where });
      }
    }
  }
  const off = worst.filter((r) => r.max > 1);
  assert.deepEqual(off, [], `largest difference ${Math.max(...worst.map((r) => r.max))}`);
});
