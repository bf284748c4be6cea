// Bench page entry: the renderer and the look cards on a bare page, reachable as window.B.
import * as R from '../page/src/gpu/renderer.js';
import { session } from '../page/src/core/session.js';
import { DEF } from '../page/src/core/settings.js';
import { initLookCards, thumbs } from '../page/src/views/lookcards.js';

R.initRenderer(document.getElementById('gl'));
initLookCards();

// A busy 1920 × 1080 picture: gradients, rings and noise, so no stage is trivially cheap.
const pic = document.createElement('canvas');
pic.width = 1920;
pic.height = 1080;
const x = pic.getContext('2d');
const g = x.createLinearGradient(0, 0, 1920, 1080);
g.addColorStop(0, '#201030');
g.addColorStop(0.5, '#a05030');
g.addColorStop(1, '#103060');
x.fillStyle = g;
x.fillRect(0, 0, 1920, 1080);
for (let i = 0; i < 200; i++) {
  x.strokeStyle = `hsl(${(i * 37) % 360} 70% 60%)`;
  x.beginPath();
  x.arc((i * 211) % 1920, (i * 97) % 1080, 10 + (i % 50), 0, 7);
  x.stroke();
}
session.sample = pic;

const PASS_FS = `#version 300 es
precision highp float;
in vec2 uv;
out vec4 o;
uniform sampler2D src;
void main() { o = vec4(texture(src, vec2(uv.x, uv.y)).rgb, 1.0); }`;

function passProgram(gl) {
  const vs = gl.createShader(gl.VERTEX_SHADER);
  gl.shaderSource(vs, `#version 300 es
out vec2 uv;
void main() { vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2)); uv = p; gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0); }`);
  gl.compileShader(vs);
  const fs = gl.createShader(gl.FRAGMENT_SHADER);
  gl.shaderSource(fs, PASS_FS);
  gl.compileShader(fs);
  const p = gl.createProgram();
  gl.attachShader(p, vs);
  gl.attachShader(p, fs);
  gl.linkProgram(p);
  return p;
}

// One pixel read forces the frame to finish.
const sync = (gl) => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));

window.B = {
  frames(n) {
    const { gl } = R;
    R.uploadSrc(pic, 1920, 1080);
    R.setCanvas(1920, 1080);
    const s = { ...DEF, look: 'golden', xCon: true };
    const a = { exp: 1.2, wb: [1.02, 1, 0.98], lo: 0.03, hi: 0.95 };
    R.render(s, a, {}); // warm-up: program and LUT upload
    sync(gl);
    let t = performance.now();
    for (let i = 0; i < n; i++) { R.render(s, a, {}); sync(gl); }
    const full = (performance.now() - t) / n;
    const pp = passProgram(gl);
    gl.useProgram(pp);
    gl.uniform1i(gl.getUniformLocation(pp, 'src'), 0);
    gl.viewport(0, 0, 1920, 1080);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    sync(gl);
    t = performance.now();
    for (let i = 0; i < n; i++) { gl.drawArrays(gl.TRIANGLES, 0, 3); sync(gl); }
    const pass = (performance.now() - t) / n;
    return { full, pass };
  },
  cards(n) {
    thumbs();
    const t = performance.now();
    for (let i = 0; i < n; i++) thumbs();
    return (performance.now() - t) / n;
  },
};
