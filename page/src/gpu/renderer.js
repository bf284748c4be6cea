// The preview renderer: one WebGL2 canvas, a source texture and a look texture, shared
// by the preview and every export. The fragment pass comes as variants, one program per
// combination of stages that change the work, so that software GL never pays for a
// stage that is off (it runs both sides of a branch on a uniform).
import { luts, lookIdx } from '../core/looks.js';
import { rgbaHalves } from '../core/half.js';

export let cv = null;
export let gl = null;
export let glOK = false;

let vs = null;
let srcTex = null;
let lutTex = null;
let srcW = 1;
let srcH = 1;
// The LUT record that the look texture holds; null forces the next upload.
let lutLoaded = null;
// The LUTs that looks are drawn with: the page's, or a job's own while it renders.
let lookTable = luts;
// Grid size of the LUT in the look texture.
let lutN = 2;
// Variant key → { prog, locs }; null for a variant that failed to build.
const progs = new Map();
let cur = null;
const U = (name) => {
  const { prog, locs } = cur;
  if (!locs.has(name)) locs.set(name, gl.getUniformLocation(prog, name));
  return locs.get(name);
};

// Variant bits: S-Log3 material, denoise, sharpening, look.
export const MAT = 1;
export const DEN = 2;
export const SHARP = 4;
export const LUT = 8;

// The triangle's corners come from attribute 0: drivers that emulate a disabled
// attribute 0 warn on every draw.
const VS = `#version 300 es
layout(location = 0) in vec2 pos;
out vec2 uv;
void main() {
  uv = pos;
  gl_Position = vec4(2.0 * pos - 1.0, 0.0, 1.0);
}`;

/**
 * Fragment text of variant `key`. Stages in order: fit, orientation, S-Log3, denoise,
 * sharpen, gain, levels, look, split. A stage left out is one whose strength makes it
 * change nothing, so every variant gives the pixels of the full pass.
 */
export function fragmentSource(key) {
  const on = (bit) => (key & bit ? 1 : 0);
  return `#version 300 es
#define MAT ${on(MAT)}
#define DEN ${on(DEN)}
#define SHARP ${on(SHARP)}
#define LUT ${on(LUT)}
precision highp float;
precision highp sampler3D;
in vec2 uv;
out vec4 o;
uniform sampler2D src;
uniform sampler3D lut;
uniform float n;
uniform vec2 px;
uniform vec2 fit;
uniform int rot;
uniform vec3 gain;
uniform float black;
uniform float white;
uniform float den;
uniform float sharp;
uniform float amt;
uniform float split;

#if MAT
const float CUT = 171.2102946929;
float slogLin(float v) {
  float y = 876.0 * v + 64.0;
  return y >= CUT ? pow(10.0, (y - 420.0) / 261.5) * 0.19 - 0.01 : (y - 95.0) * 0.01125 / (CUT - 95.0);
}
float oetf(float x) {
  x = max(0.0, x);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}
vec3 log2rec(vec3 c) {
  vec3 l = vec3(slogLin(c.r), slogLin(c.g), slogLin(c.b));
  vec3 L = vec3(dot(vec3(1.6269474, -0.5401385, -0.0868089), l),
                dot(vec3(-0.1785155, 1.4179409, -0.2394254), l),
                dot(vec3(-0.0444361, -0.1959199, 1.2403560), l));
  L = max(vec3(0.0), 1.1 * L);
  L = L * (1.0 + L / 4.0) / (1.0 + L);
  return clamp(vec3(oetf(L.r), oetf(L.g), oetf(L.b)), 0.0, 1.0);
}
#endif
vec3 rd(vec2 t) {
  vec3 c = texture(src, t).rgb;
#if MAT
  c = log2rec(c);
#endif
  return c;
}
void main() {
  vec2 q = vec2(uv.x, 1.0 - uv.y);
  q = (q - 0.5) * fit + 0.5;
  if (q.x < 0.0 || q.y < 0.0 || q.x > 1.0 || q.y > 1.0) { o = vec4(0.0, 0.0, 0.0, 1.0); return; }
  vec2 s = rot == 1 ? vec2(q.y, 1.0 - q.x) : rot == 2 ? vec2(1.0 - q.x, 1.0 - q.y) : rot == 3 ? vec2(1.0 - q.y, q.x) : q;
  vec2 t = vec2(s.x, 1.0 - s.y);
  vec3 c = rd(t);
  // Left of the divider the picture before treatment: nothing more to compute there.
  if (uv.x < split) { o = vec4(c, 1.0); return; }
  vec3 b = c;
#if DEN || SHARP
  float sr = 0.015 + 0.10 * den;
  float ik = -1.0 / (2.0 * sr * sr);
  vec3 acc = c;
  vec3 box = c;
  float w = 1.0;
  for (int y = -1; y <= 1; y++) {
    for (int x = -1; x <= 1; x++) {
      if (x == 0 && y == 0) continue;
      vec3 s = rd(t + vec2(float(x), float(y)) * 1.5 * px);
      box += s;
#if DEN
      vec3 e = s - c;
      float k = exp(dot(e, e) * ik);
      acc += s * k;
      w += k;
#endif
    }
  }
#if DEN
  b = c + (acc / w - c) * clamp(1.4 * den, 0.0, 1.0);
#endif
#if SHARP
  box /= 9.0;
  b = b + 1.6 * sharp * (b - box);
#endif
#endif
  b = clamp(b, 0.0, 1.0);
  b = clamp(b * gain, 0.0, 1.0);
  b = clamp((b - black) / max(white - black, 0.2), 0.0, 1.0);
#if LUT
  vec3 lc = texture(lut, b * ((n - 1.0) / n) + 0.5 / n).rgb;
  b = b + (lc - b) * amt;
#endif
  o = vec4(b, 1.0);
}`;
}

function compile(type, text) {
  const sh = gl.createShader(type);
  gl.shaderSource(sh, text);
  gl.compileShader(sh);
  if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
    console.error(gl.getShaderInfoLog(sh));
    return null;
  }
  return sh;
}

/** Builds a program from the shared vertex shader and fragment text; null on failure. */
export function linkProgram(fsText) {
  const fs = compile(gl.FRAGMENT_SHADER, fsText);
  if (!fs) return null;
  const prog = gl.createProgram();
  gl.attachShader(prog, vs);
  gl.attachShader(prog, fs);
  gl.bindAttribLocation(prog, 0, 'pos');
  gl.linkProgram(prog);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
    console.error(gl.getProgramInfoLog(prog));
    gl.deleteProgram(prog);
    return null;
  }
  return prog;
}

// Makes variant `key` current, building it on first use; false when it cannot be built.
function useVariant(key) {
  if (!progs.has(key)) {
    const prog = linkProgram(fragmentSource(key));
    progs.set(key, prog && { prog, locs: new Map() });
    if (prog) {
      cur = progs.get(key);
      gl.useProgram(prog);
      gl.uniform1i(U('src'), 0);
      gl.uniform1i(U('lut'), 1);
    }
  }
  const v = progs.get(key);
  if (!v) return false;
  cur = v;
  gl.useProgram(v.prog);
  return true;
}

/** Context, shaders and textures on canvas el; once at start. Without WebGL2 glOK stays false. */
export function initRenderer(el) {
  cv = el;
  try {
    gl = cv ? cv.getContext('webgl2', { preserveDrawingBuffer: true, premultipliedAlpha: false, alpha: false }) : null;
  } catch (e) {
    console.error(e);
    gl = null;
  }
  if (!gl) return;
  vs = compile(gl.VERTEX_SHADER, VS);
  // The full pass proves the fragment text compiles; other variants follow on first use.
  if (!vs || !useVariant(MAT | DEN | SHARP | LUT)) return;
  gl.bindVertexArray(gl.createVertexArray());
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 2, 0, 0, 2]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  srcTex = gl.createTexture();
  lutTex = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, srcTex);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  glOK = true;
}

/** Largest LUT grid the look texture can take; unlimited while there is no context. */
export function maxLUT() {
  return glOK ? gl.getParameter(gl.MAX_3D_TEXTURE_SIZE) : Infinity;
}

/**
 * Puts a picture (image, canvas, image bitmap, video element or VideoFrame) into the
 * source texture at its own size, top row at t = 1. A decoded VideoFrame goes in
 * directly: no bitmap in between.
 */
export function uploadSrc(el, w, h) {
  if (!glOK) return;
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, srcTex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, el);
  srcW = w;
  srcH = h;
}

/** Drawing size of the canvas; only a real change touches it, since a change clears it. */
export function setCanvas(w, h) {
  if (!glOK) return;
  if (cv.width !== w) cv.width = w;
  if (cv.height !== h) cv.height = h;
}

/** The LUT of a look was replaced: the next render uploads it again. */
export function lutChanged() {
  lutLoaded = null;
}

/**
 * Draws looks with `table` (a job's copy of the LUTs, taken when it was queued)
 * until it is called again; null goes back to the page's LUTs.
 */
export function setLookTable(table) {
  lookTable = table || luts;
}

/** Makes the look texture hold the LUT of look row i; uploads only when that LUT changed. */
export function useLUT(i) {
  const l = lookTable[i] || luts[i];
  if (!glOK || lutLoaded === l) return;
  lutLoaded = l;
  lutN = l.size;
  // The upload must not flip and must not leave unit 1 active or the flip off for
  // whoever uploads a source picture next.
  const flip = gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL);
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_3D, lutTex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  // Four channels of half floats, rounded here as the GL rounds them: software GL
  // filters 8-byte texels far faster than 6-byte ones, and the values are the same.
  gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA16F, l.size, l.size, l.size, 0, gl.RGBA, gl.HALF_FLOAT, rgbaHalves(l.data));
  for (const p of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, p, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flip);
  gl.activeTexture(gl.TEXTURE0);
}

/** Variant of the fragment pass that settings record s needs. */
export function variantOf(s) {
  // Compared as the shader sees them: the strengths reach it as 32-bit floats.
  const den = Math.fround(s.xDen ? s.xDenAmt / 100 : 0);
  const sharp = Math.fround(s.xSharp ? s.xSharpAmt / 100 : 0);
  const amt = s.look === 'none' ? 0 : Math.fround(s.lookAmt / 100);
  return (s.material === 'slog3' ? MAT : 0) | (den > Math.fround(0.001) ? DEN : 0)
    | (sharp !== 0 ? SHARP : 0) | (amt !== 0 ? LUT : 0);
}

/**
 * Draws one frame from settings record s, auto values a and render options into the
 * whole canvas, at the canvas's size.
 */
export function render(s, a, opts = {}) {
  if (!glOK) return;
  const key = variantOf(s);
  if (!useVariant(key)) return;
  if (key & LUT) {
    useLUT(lookIdx(s.look));
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_3D, lutTex);
    gl.uniform1f(U('n'), lutN);
  }
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, srcTex);
  const e = s.xExp ? s.xExpAmt / 100 : 0;
  const w = s.xWb ? s.xWbAmt / 100 : 0;
  const c = s.xCon ? s.xConAmt / 100 : 0;
  const ge = 1 + (a.exp - 1) * e;
  gl.uniform3f(U('gain'), ge * (1 + (a.wb[0] - 1) * w), ge * (1 + (a.wb[1] - 1) * w), ge * (1 + (a.wb[2] - 1) * w));
  gl.uniform1f(U('black'), a.lo * c);
  gl.uniform1f(U('white'), 1 - (1 - a.hi) * c);
  gl.uniform1f(U('den'), s.xDen ? s.xDenAmt / 100 : 0);
  gl.uniform1f(U('sharp'), s.xSharp ? s.xSharpAmt / 100 : 0);
  gl.uniform1f(U('amt'), s.look === 'none' ? 0 : s.lookAmt / 100);
  const fit = opts.fit || [1, 1];
  gl.uniform1f(U('split'), opts.split || 0);
  gl.uniform1i(U('rot'), opts.rot || 0);
  gl.uniform2f(U('fit'), fit[0] || 1, fit[1] || 1);
  gl.uniform2f(U('px'), 1 / (opts.texW || srcW), 1 / (opts.texH || srcH));
  gl.viewport(0, 0, cv.width, cv.height);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
}
