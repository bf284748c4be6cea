// Bench page entry: the renderer, the single program it replaced and the look cards,
// on a bare page or laid over the running studio, reachable as window.B.
import * as R from '../page/src/gpu/renderer.js';
import { session } from '../page/src/core/session.js';
import { DEF } from '../page/src/core/settings.js';
import { shownSize } from '../page/src/core/stagemath.js';
import { initLookCards, thumbs } from '../page/src/views/lookcards.js';
import { renderSingle } from '../tests/page/e2e/fixtures/single-pass.js';

// The bench's own canvas, shown at a stage's size on screen so that compositing counts.
const cv = document.createElement('canvas');
cv.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:540px;z-index:99999;background:#000';
document.body.append(cv);
R.initRenderer(cv);
// Look cards only on the bare page: over the studio they would join its own.
if (document.getElementById('lutBtn') && !document.getElementById('stage')) initLookCards();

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
if (!session.sample) session.sample = pic;

const PASS_FS = `#version 300 es
precision highp float;
in vec2 uv;
out vec4 o;
uniform sampler2D src;
void main() { o = vec4(texture(src, vec2(uv.x, uv.y)).rgb, 1.0); }`;

// One pixel read forces the frame to finish.
const sync = (gl) => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
const AUTO = { exp: 1.2, wb: [1.02, 1, 0.98], lo: 0.03, hi: 0.95 };
const PLAIN = { ...DEF, look: 'none', xExp: false, xWb: false, xCon: false, xDen: false, xSharp: false };

/** Settings the draw figures are taken with. */
export const CASES = {
  'look + corrections (start settings, golden, levels)': { ...DEF, look: 'golden', xCon: true },
  'look + corrections, S-Log3 material': { ...DEF, look: 'golden', xCon: true, material: 'slog3' },
  'look only, no denoise or sharpening': { ...DEF, look: 'golden', xCon: true, xDen: false, xSharp: false },
  'nothing on (renderer pass-through)': PLAIN,
};

function timeDraws(n, fn) {
  const { gl } = R;
  fn();
  sync(gl);
  const t = performance.now();
  for (let i = 0; i < n; i++) { fn(); sync(gl); }
  return (performance.now() - t) / n;
}

let video = null;

window.B = {
  /** ms per 1920 × 1080 draw, before (single program) and after (variants), per case. */
  draws(n) {
    const { gl } = R;
    R.uploadSrc(pic, 1920, 1080);
    R.setCanvas(1920, 1080);
    const out = {};
    for (const [name, s] of Object.entries(CASES)) {
      out[name] = {
        before: timeDraws(n, () => renderSingle(R, s, AUTO, {}, [1920, 1080])),
        after: timeDraws(n, () => R.render(s, AUTO, {})),
      };
    }
    const pp = R.linkProgram(PASS_FS);
    out['pass-through shader'] = {
      before: timeDraws(n, () => { gl.useProgram(pp); gl.viewport(0, 0, 1920, 1080); gl.drawArrays(gl.TRIANGLES, 0, 3); }),
    };
    out['pass-through shader'].after = out['pass-through shader'].before;
    return out;
  },
  cards(n) {
    thumbs();
    const t = performance.now();
    for (let i = 0; i < n; i++) thumbs();
    return (performance.now() - t) / n;
  },
  /** Opens the file of input #benchFile as a paused video at 1 s. */
  async video() {
    const f = document.getElementById('benchFile').files[0];
    video = document.createElement('video');
    video.muted = true;
    video.loop = true;
    video.src = URL.createObjectURL(f);
    await new Promise((res, rej) => { video.onloadeddata = res; video.onerror = () => rej(new Error('video did not load')); });
    video.currentTime = 1;
    await new Promise((res) => { video.onseeked = res; });
    return [video.videoWidth, video.videoHeight];
  },
  /** ms per upload of the video's current 1080p frame, by route. */
  async uploads(n) {
    const { gl } = R;
    const w = video.videoWidth, h = video.videoHeight;
    const route = async (fn) => {
      await fn();
      sync(gl);
      const t = performance.now();
      for (let i = 0; i < n; i++) { await fn(); sync(gl); }
      return (performance.now() - t) / n;
    };
    const out = {
      'video element': await route(() => R.uploadSrc(video, w, h)),
      'image bitmap (flipY)': await route(async () => {
        const b = await createImageBitmap(video, { imageOrientation: 'flipY' });
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, b);
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
        b.close();
      }),
    };
    if (typeof VideoFrame === 'function') {
      out['VideoFrame'] = await route(() => {
        const f = new VideoFrame(video);
        R.uploadSrc(f, f.displayWidth, f.displayHeight);
        f.close();
      });
    }
    return out;
  },
  /**
   * Frame-loop turns per second over secs of playback, drawing the preview the way
   * `mode` says: 'before' uploads every turn and draws the single program at the
   * source's size; 'after' uploads and draws new frames only, through the variants at
   * the canvas's size on screen; 'idle' draws nothing.
   */
  async loop(mode, secs, s = CASES[Object.keys(CASES)[0]]) {
    const w = video.videoWidth, h = video.videoHeight;
    let fresh = true, frames = 0, turns = 0, uploads = 0, stop = false;
    const watch = () => video.requestVideoFrameCallback(() => { fresh = true; frames++; if (!stop) watch(); });
    if (video.requestVideoFrameCallback) watch();
    await video.play();
    const t0 = performance.now();
    await new Promise((done) => {
      const tick = () => {
        turns++;
        if (mode === 'idle') {
          // the turn itself and the page around it, nothing drawn
        } else if (mode === 'before') {
          R.uploadSrc(video, w, h);
          uploads++;
          R.setCanvas(w, h);
          renderSingle(R, s, AUTO, { split: 0.5 }, [w, h]);
        } else if (fresh || !frames) {
          fresh = false;
          R.uploadSrc(video, w, h);
          uploads++;
          const r = cv.getBoundingClientRect();
          R.setCanvas(...shownSize(w, h, r.width * devicePixelRatio, r.height * devicePixelRatio));
          R.render(s, AUTO, { split: 0.5 });
        }
        if (performance.now() - t0 < secs * 1000) requestAnimationFrame(tick);
        else done();
      };
      requestAnimationFrame(tick);
    });
    stop = true;
    const dt = (performance.now() - t0) / 1000;
    video.pause();
    return { turns: turns / dt, uploads: uploads / dt, frames: frames / dt, canvas: [cv.width, cv.height] };
  },
};
