// Shared pieces of the render tests: an in-page output folder (the origin's private
// file system behind the directory picker), switches for the picker, the recorder
// and the player, media fixtures made with ffmpeg, and readers for what was written.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, extname, join } from 'node:path';
import * as MP4Box from 'mp4box';
import jpeg from 'jpeg-js';
import { ff, pattern, tone, H264, fixtures } from './media.mjs';
import { openHooked } from './hooks.mjs';

/**
 * Runs in the page before its script. The directory picker answers with the folder
 * "out" of the origin's private file system; `__pick.mode` 'abort' closes it instead,
 * and `__pick.gate` (a promise) holds it open. `__rec.none` makes the recorder offer
 * no type, `__rec.empty` makes it deliver no data; `__play.fail` makes playback fail.
 */
export const PAGE_SWITCHES = () => {
  window.__pick = { calls: 0, mode: 'ok', gate: null };
  window.showDirectoryPicker = async (opts) => {
    window.__pick.calls++;
    window.__pick.opts = opts;
    if (window.__pick.gate) await window.__pick.gate;
    if (window.__pick.mode === 'abort') throw new DOMException('The user aborted a request.', 'AbortError');
    const root = await navigator.storage.getDirectory();
    return root.getDirectoryHandle('out', { create: true });
  };
  window.__rec = { none: false, empty: false };
  const MR = window.MediaRecorder;
  const supported = MR.isTypeSupported.bind(MR);
  MR.isTypeSupported = (t) => !window.__rec.none && supported(t);
  const d = Object.getOwnPropertyDescriptor(MR.prototype, 'ondataavailable');
  Object.defineProperty(MR.prototype, 'ondataavailable', {
    configurable: true,
    get() { return d.get.call(this); },
    set(fn) { d.set.call(this, (e) => { if (!window.__rec.empty) fn(e); }); },
  });
  window.__play = { fail: false };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    return window.__play.fail ? Promise.reject(new DOMException('Wiedergabe verweigert', 'NotAllowedError')) : play.call(this);
  };
};

let made = null;

/** Media for the render tests, made once per process. */
export function media() {
  if (made) return made;
  const base = fixtures();
  const dir = mkdtempSync(join(tmpdir(), 'qrn-render-'));
  const p = (n) => join(dir, n);
  // a 2 s clip at 25 fps and a 1 s clip of another size at 30 fps, both with sound
  ff(...pattern(320, 180, 2), ...tone(2), ...H264, p('a.mp4'));
  ff('-f', 'lavfi', '-i', 'testsrc2=size=256x144:rate=30:duration=1', ...tone(1), ...H264, p('b.mp4'));
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25:duration=1', ...tone(1),
    '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '200k', '-c:a', 'libopus', p('c.webm'));
  // a long clip for stops in the middle of a job
  ff(...pattern(320, 180, 4), ...tone(4), ...H264, p('long.mp4'));
  ff('-f', 'lavfi', '-i', 'color=c=0xd02818:s=64x48', '-frames:v', '1', p('red.png'));
  made = { dir, a: p('a.mp4'), webm3: base.webm, b: p('b.mp4'), webm: p('c.webm'), long: p('long.mp4'), red: p('red.png'), photo: base.jpeg, square: base.png,
    cleanup: () => rmSync(dir, { recursive: true, force: true }) };
  return made;
}

const TYPES = { '.webm': 'video/webm', '.mp4': 'video/mp4', '.jpg': 'image/jpeg', '.png': 'image/png' };
const upload = (f) => ({ name: basename(f), mimeType: TYPES[extname(f)] || '', buffer: readFileSync(f) });

/** The studio with the export hooks and the page switches; downloads are collected. */
export async function openRenderStudio() {
  const s = await openHooked({ entry: 'render-entry.js', initScript: PAGE_SWITCHES });
  s.page.setDefaultTimeout(60000);
  s.downloads = [];
  const pending = [];
  const waiters = [];
  s.page.on('download', (d) => {
    pending.push(d.path().then((path) => {
      s.downloads.push({ name: d.suggestedFilename(), bytes: path ? readFileSync(path) : null });
      for (const w of waiters.splice(0)) w();
    }));
  });
  /** Every download that has begun, once it is complete; with n, waits for n of them first. */
  s.settled = async (n = 0) => {
    while (s.downloads.length < n) await new Promise((r) => waiters.push(r));
    for (let k = 0; k < pending.length; k++) await pending[k];
    return s.downloads;
  };
  await s.page.waitForFunction(() => window.__x && document.getElementById('file'));
  await clearOut(s.page);
  return s;
}

/** Imports files through the chooser and waits for the import's summary. */
export async function importFiles(page, files) {
  await page.setInputFiles('#file', files.map(upload));
  await page.waitForFunction((n) => window.__x.st.clips.length === n && !window.__x.st.importing, files.length);
}

/** Waits until no render runs and no folder choice is open. */
export const renderEnded = (page) => page.waitForFunction(() =>
  !window.__x.queue.run.rendering && !window.__x.queue.run.picking && !document.getElementById('status').classList.contains('work'));

/** Clicks the render button and waits for the render's end. */
export async function renderNow(page) {
  await page.click('#export');
  await renderEnded(page);
}

export const statusLine = (page) => page.$eval('#status', (e) => ({ text: e.textContent, cls: e.className }));

export const rows = (page) => page.$$eval('#queue .job', (ds) => ds.map((d) => ({
  id: d.id,
  st: d.dataset.st,
  name: d.querySelector('.jt b').textContent,
  label: d.querySelector('.jt span').textContent,
  text: d.querySelector('.js').textContent,
  bar: d.querySelector('.jbar i').style.width,
  acts: [...d.querySelectorAll('.ja button')].map((b) => `${b.textContent}|${b.title}|${b.getAttribute('aria-label')}`),
})));

/** Empties the output folder. */
export const clearOut = (page) => page.evaluate(async () => {
  const root = await navigator.storage.getDirectory();
  await root.removeEntry('out', { recursive: true }).catch(() => {});
  await root.getDirectoryHandle('out', { create: true });
});

/** Makes folders (paths relative to the output folder) ahead of a render. */
export const makeFolders = (page, names) => page.evaluate(async (list) => {
  const out = await (await navigator.storage.getDirectory()).getDirectoryHandle('out', { create: true });
  for (const n of list) await out.getDirectoryHandle(n, { create: true });
}, names);

/** Every file below the output folder: relative path → bytes (Buffer). Folders end in "/". */
export async function readOut(page) {
  const got = await page.evaluate(async () => {
    const out = await (await navigator.storage.getDirectory()).getDirectoryHandle('out', { create: true });
    const res = {};
    const b64 = (u8) => {
      let s = '';
      for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
      return btoa(s);
    };
    async function walk(d, pre) {
      for await (const [n, h] of d.entries()) {
        if (h.kind === 'directory') {
          res[`${pre}${n}/`] = '';
          await walk(h, `${pre}${n}/`);
        } else {
          res[pre + n] = b64(new Uint8Array(await (await h.getFile()).arrayBuffer()));
        }
      }
    }
    await walk(out, '');
    return res;
  });
  return Object.fromEntries(Object.entries(got).sort().map(([k, v]) => [k, Buffer.from(v, 'base64')]));
}

/** Track information of an MP4 as the demultiplexer reads it. */
export function mp4Info(buf) {
  const f = MP4Box.createFile();
  let info = null, err = null;
  f.onReady = (i) => { info = i; };
  f.onError = (e) => { err = e; };
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length);
  ab.fileStart = 0;
  f.appendBuffer(ab);
  f.flush();
  if (!info) throw new Error(`no MP4 track information${err ? `: ${err}` : ''}`);
  const v = info.videoTracks[0];
  return {
    video: v && { codec: v.codec, w: v.video.width, h: v.video.height, frames: v.nb_samples, secs: v.samples_duration / v.timescale },
    audio: info.audioTracks.map((a) => a.codec),
    fragmented: info.isFragmented,
  };
}

/** Frames that ffmpeg decodes from a file's video, and its streams' codecs. */
export function ffCount(buf, ext = '.mp4') {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-probe-'));
  try {
    const f = join(dir, `x${ext}`);
    writeFileSync(f, buf);
    const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=codec_type,codec_name,nb_read_frames', '-of', 'json', f]);
    return JSON.parse(out).streams;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * What the recording in file f holds, by its packets (a recorder's WebM names no
 * duration): `secs` from its first to the end of its last packet, its video frames,
 * whether it has sound, the mean colours of eight columns of its picture at each
 * time of `at` ([r, g, b, r, g, b, …]) and the mean colour of its last picture, and for each ffmpeg filter of `bands` the loudest
 * 10 ms (RMS) of its sound through that filter.
 */
export function recordingFile(f, { at = [], bands = [] } = {}) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=codec_type,pts_time,duration_time', '-of', 'json', f]);
  const pk = JSON.parse(out).packets.map((p) => ({ type: p.codec_type, t: Number(p.pts_time), d: Number(p.duration_time) || 0 }));
  const start = Math.min(...pk.map((p) => p.t));
  const end = Math.max(...pk.map((p) => p.t + p.d));
  const big = { maxBuffer: 1 << 26 };
  const pictures = (pre, w, post = []) => execFileSync('ffmpeg', ['-v', 'error', ...pre, '-i', f, ...post, '-vf', `scale=${w}:1:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], big);
  const colours = at.map((t) => [...pictures(['-ss', String(t)], 8, ['-frames:v', '1'])]);
  const all = pictures([], 1);
  const loudest = (af) => {
    const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', f, '-vn', '-ac', '1', '-ar', '16000', '-af', af, '-f', 's16le', '-'], big);
    let top = 0;
    for (let w = 0; w + 320 <= pcm.length; w += 320) {
      let e = 0;
      for (let k = 0; k < 320; k += 2) e += (pcm.readInt16LE(w + k) / 32768) ** 2;
      top = Math.max(top, Math.sqrt(e / 160));
    }
    return top;
  };
  return {
    secs: end - start, frames: pk.filter((p) => p.type === 'video').length, sound: pk.some((p) => p.type === 'audio'),
    colours, last: [...all.subarray(all.length - 3)], loudest: bands.map(loudest),
  };
}

/** recordingFile of a recording's bytes; ext names its container (".webm", ".mp4"). */
export function recording(buf, ext, opts) {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-rec-'));
  try {
    const f = join(dir, `x${ext}`);
    writeFileSync(f, buf);
    return recordingFile(f, opts);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A decoded JPEG: size and the pixel at (x, y) as [r, g, b]. */
export function jpegPixel(buf, x, y) {
  const img = jpeg.decode(buf, { useTArray: true });
  const o = (y * img.width + x) * 4;
  return { w: img.width, h: img.height, rgb: [img.data[o], img.data[o + 1], img.data[o + 2]] };
}

export { fixtures };
