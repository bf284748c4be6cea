// The preview renderer: one WebGL2 canvas, one program, a source texture and a look
// texture, shared by the preview and every export.
import { luts, lookIdx } from '../core/looks.js';

export let cv = null;
export let gl = null;
export let glOK = false;

let prog = null;
let srcTex = null;
let lutTex = null;
let srcW = 1;
let srcH = 1;
// Look row whose LUT the look texture holds; -1 forces the next upload.
let lutLoaded = -1;
const locs = new Map();
const U = (name) => {
  if (!locs.has(name)) locs.set(name, gl.getUniformLocation(prog, name));
  return locs.get(name);
};

const VS = `#version 300 es
out vec2 uv;
void main() {
  vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  uv = p;
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}`;

// Stages in order: fit, orientation, S-Log3, denoise, sharpen, gain, levels, look, split.
export const FS = `#version 300 es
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
uniform int mat;
uniform vec3 gain;
uniform float black;
uniform float white;
uniform float den;
uniform float sharp;
uniform float amt;
uniform float split;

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
vec3 rd(vec2 q, vec2 d) {
  vec2 s = rot == 1 ? vec2(q.y, 1.0 - q.x) : rot == 2 ? vec2(1.0 - q.x, 1.0 - q.y) : rot == 3 ? vec2(1.0 - q.y, q.x) : q;
  vec3 c = texture(src, vec2(s.x, 1.0 - s.y) + d * px).rgb;
  if (mat == 1) c = log2rec(c);
  return c;
}
void main() {
  vec2 q = vec2(uv.x, 1.0 - uv.y);
  q = (q - 0.5) * fit + 0.5;
  if (q.x < 0.0 || q.y < 0.0 || q.x > 1.0 || q.y > 1.0) { o = vec4(0.0, 0.0, 0.0, 1.0); return; }
  vec3 c = rd(q, vec2(0.0));
  float sr = 0.015 + 0.10 * den;
  vec3 acc = c;
  vec3 box = c;
  float w = 1.0;
  for (int y = -1; y <= 1; y++) {
    for (int x = -1; x <= 1; x++) {
      if (x == 0 && y == 0) continue;
      vec3 s = rd(q, vec2(float(x), float(y)) * 1.5);
      box += s;
      if (den > 0.001) {
        vec3 e = s - c;
        float k = exp(-dot(e, e) / (2.0 * sr * sr));
        acc += s * k;
        w += k;
      }
    }
  }
  box /= 9.0;
  vec3 b = den > 0.001 ? c + (acc / w - c) * clamp(1.4 * den, 0.0, 1.0) : c;
  b = clamp(b + 1.6 * sharp * (b - box), 0.0, 1.0);
  b = clamp(b * gain, 0.0, 1.0);
  b = clamp((b - black) / max(white - black, 0.2), 0.0, 1.0);
  vec3 lc = texture(lut, b * ((n - 1.0) / n) + 0.5 / n).rgb;
  vec3 g = b + (lc - b) * amt;
  o = vec4(uv.x < split ? c : g, 1.0);
}`;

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

/** Context, program and textures on canvas el; once at start. Without WebGL2 glOK stays false. */
export function initRenderer(el) {
  cv = el;
  try {
    gl = cv ? cv.getContext('webgl2', { preserveDrawingBuffer: true, premultipliedAlpha: false, alpha: false }) : null;
  } catch (e) {
    console.error(e);
    gl = null;
  }
  if (!gl) return;
  const vs = compile(gl.VERTEX_SHADER, VS);
  const fs = vs && compile(gl.FRAGMENT_SHADER, FS);
  if (!fs) return;
  prog = gl.createProgram();
  gl.attachShader(prog, vs);
  gl.attachShader(prog, fs);
  gl.linkProgram(prog);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
    console.error(gl.getProgramInfoLog(prog));
    return;
  }
  gl.useProgram(prog);
  gl.bindVertexArray(gl.createVertexArray());
  gl.uniform1i(U('src'), 0);
  gl.uniform1i(U('lut'), 1);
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

/** Puts a picture into the source texture at its own size, top row at t = 1. */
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
  lutLoaded = -1;
}

/** Makes the look texture hold luts[i]; uploads only when the look changed. */
export function useLUT(i) {
  if (!glOK || lutLoaded === i) return;
  const l = luts[i];
  lutLoaded = i;
  // The upload must not flip and must not leave unit 1 active or the flip off for
  // whoever uploads a source picture next.
  const flip = gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL);
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_3D, lutTex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGB16F, l.size, l.size, l.size, 0, gl.RGB, gl.FLOAT, l.data);
  for (const p of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, p, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.uniform1f(U('n'), l.size);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flip);
  gl.activeTexture(gl.TEXTURE0);
}

/** Draws one frame from settings record s, auto values a and render options. */
export function render(s, a, opts = {}) {
  if (!glOK) return;
  gl.useProgram(prog);
  useLUT(lookIdx(s.look));
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_3D, lutTex);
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
  gl.uniform1i(U('mat'), s.material === 'slog3' ? 1 : 0);
  gl.uniform2f(U('px'), 1 / (opts.texW || srcW), 1 / (opts.texH || srcH));
  gl.viewport(0, 0, cv.width, cv.height);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
}
