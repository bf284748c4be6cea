// The export engine in headless chromium: ffmpeg-made clips probed, decoded, rendered
// and encoded into an in-page folder (OPFS) or memory, then read back with mp4box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { openBarePage } from './glpage.mjs';
import { ff } from './media.mjs';

const MP4 = 'video/mp4';
const src = (w, h, rate, secs, extra = '') => ['-f', 'lavfi', '-i', `testsrc2=size=${w}x${h}:rate=${rate}:duration=${secs}${extra}`];
const sine = (secs) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${secs}`];
const X264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p'];
const AAC = ['-c:a', 'aac'];

let dir;
const routes = {};
let pg;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-export-'));
  const p = (n) => join(dir, n);
  // B-frames (veryfast) so that decode order differs from display order.
  ff(...src(320, 180, 25, 3), ...sine(3), ...X264, ...AAC, '-movflags', '+faststart', p('a25.mp4'));
  // Track information behind 8 MB of media data.
  ff(...src(320, 180, 25, 3), '-vf', 'noise=alls=100:allf=t+u', '-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '0', '-pix_fmt', 'yuv420p', p('tail.mp4'));
  // Blue with a white square at the stored top left, shown turned a quarter.
  ff('-f', 'lavfi', '-i', 'color=c=blue:size=320x180:rate=25:duration=1', '-vf', 'drawbox=x=0:y=0:w=60:h=60:color=white:t=fill', ...X264, p('flat.mp4'));
  ff('-i', p('flat.mp4'), '-c', 'copy', '-metadata:s:v:0', 'rotate=90', p('rot.mp4'));
  ff(...src(320, 180, 25, 1), ...sine(2), ...X264, ...AAC, p('long.mp4'));
  ff(...src(320, 180, 25, 2), ...sine(1), ...X264, ...AAC, p('short.mp4'));
  ff(...src(320, 180, 25, 1), ...sine(1), ...X264, ...AAC, p('f25.mp4'));
  ff(...src(320, 180, 50, 1), ...sine(1), ...X264, ...AAC, p('f50.mp4'));
  ff('-f', 'lavfi', '-i', 'color=c=red:size=180x320:rate=25:duration=1', ...X264, p('portrait.mp4'));
  ff(...src(320, 180, 25, 1), ...sine(1), '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-c:a', 'libopus', p('clip.webm'));
  ff(...src(320, 180, 25, 1), '-c:v', 'libx265', '-preset', 'ultrafast', '-tag:v', 'hvc1', p('hevc.mp4'));
  ff(...sine(1), ...AAC, p('sound.mp4'));
  for (const n of ['a25.mp4', 'tail.mp4', 'rot.mp4', 'flat.mp4', 'long.mp4', 'short.mp4', 'f25.mp4', 'f50.mp4', 'portrait.mp4', 'clip.webm', 'hevc.mp4', 'sound.mp4']) {
    routes[`/${n}`] = { type: MP4, body: readFileSync(p(n)) };
  }
  routes['/random.mp4'] = { type: MP4, body: randomBytes(5000) };
  // Index in front, media data cut off after 90 %: the clip is there only in part.
  const whole = readFileSync(p('a25.mp4'));
  routes['/cut.mp4'] = { type: MP4, body: whole.subarray(0, Math.floor(whole.length * 0.9)) };
  pg = await openBarePage({ entry: 'export-entry.js', body: '<canvas id="gl"></canvas>', extraRoutes: routes });
});

after(async () => {
  await pg?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const IDENTITY = [65536, 0, 0, 0, 65536, 0, 0, 0, 1073741824];
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b}`);

test('probe: track facts and the files it refuses', async () => {
  const r = await pg.page.evaluate(async () => {
    const out = {};
    for (const n of ['a25.mp4', 'tail.mp4', 'rot.mp4', 'flat.mp4', 'f50.mp4', 'hevc.mp4']) {
      const i = await T.D.probe(await T.fileAt(`/${n}`));
      out[n] = { ok: i.ok, fps: i.fps, rot: i.rot, codec: i.codec, w: i.cfg.codedWidth, h: i.cfg.codedHeight, desc: i.cfg.description?.length || 0, same: i.codec === i.cfg.codec };
    }
    for (const n of ['clip.webm', 'random.mp4', 'sound.mp4']) {
      out[n] = await T.D.probe(await T.fileAt(`/${n}`)).then(() => 'no error', (e) => e.message);
    }
    out.canFast = T.D.canFast();
    return out;
  });
  assert.deepEqual(r['a25.mp4'], { ok: true, fps: 25, rot: 0, codec: r['a25.mp4'].codec, w: 320, h: 180, desc: r['a25.mp4'].desc, same: true });
  assert.match(r['a25.mp4'].codec, /^avc1\./);
  assert.ok(r['a25.mp4'].desc > 8, 'avcC body as description');
  assert.equal(r['tail.mp4'].ok, true);
  assert.equal(r['rot.mp4'].rot % 2, 1, 'a quarter turn');
  assert.equal(r['f50.mp4'].fps, 50);
  assert.equal(r['clip.webm'], 'kein MP4/MOV');
  assert.equal(r['random.mp4'], 'kein MP4/MOV');
  assert.equal(r['sound.mp4'], 'kein Videobild');
  assert.match(r['hevc.mp4'].codec, /^hvc1/);
  assert.equal(typeof r['hevc.mp4'].ok, 'boolean', 'an unsupported configuration is no failure');
  assert.equal(r.canFast, true);
});

test('decode: every frame in display order, also with the track information last; a stop closes everything', async () => {
  const r = await pg.page.evaluate(async () => {
    const decs = [];
    const VD = window.VideoDecoder;
    window.VideoDecoder = class extends VD { constructor(o) { super(o); decs.push(this); } };
    const run = async (n, stopAt) => {
      const f = await T.fileAt(`/${n}`);
      const info = await T.D.probe(f);
      const ts = [];
      const held = [];
      let count;
      let err = null;
      try {
        count = await T.D.decodeVideo(f, info.cfg, async (fr) => {
          ts.push(fr.timestamp);
          held.push(fr);
          if (ts.length === stopAt) T.stop.setCancel(true);
          fr.close();
        });
      } catch (e) {
        err = { message: e.message, cancelled: e.cancelled };
      }
      T.stop.setCancel(false);
      return { count, n: ts.length, ordered: ts.every((t, i) => i === 0 || t > ts[i - 1]), err, closed: held.every((x) => x.format === null), dec: decs.at(-1).state };
    };
    const out = { a25: await run('a25.mp4'), tail: await run('tail.mp4'), stop: await run('a25.mp4', 10), cut: await run('cut.mp4') };
    const cut = await T.exportClips([['/cut.mp4', 3]], { dir: await T.folder('cut') });
    out.cutExport = { error: cut.error, files: await T.list(await (await navigator.storage.getDirectory()).getDirectoryHandle('cut')) };
    window.VideoDecoder = VD;
    return out;
  });
  assert.deepEqual(r.a25, { count: 75, n: 75, ordered: true, err: null, closed: true, dec: 'closed' });
  assert.deepEqual(r.tail, { count: 75, n: 75, ordered: true, err: null, closed: true, dec: 'closed' });
  assert.deepEqual(r.stop.err, { message: 'gestoppt', cancelled: true });
  assert.ok(r.stop.n >= 10 && r.stop.n < 20, `stopped within a pass: ${r.stop.n}`);
  assert.equal(r.stop.closed, true);
  assert.equal(r.stop.dec, 'closed');
  // A clip that decodes only in part fails instead of passing for a whole one.
  assert.match(r.cut.err.message, /^Video nur teilweise lesbar: \d+ von 75 Bildern\.$/);
  assert.ok(r.cut.n > 0 && r.cut.n < 75 && r.cut.closed && r.cut.dec === 'closed', JSON.stringify(r.cut));
  assert.equal(r.cut.err.message, `Video nur teilweise lesbar: ${r.cut.n} von 75 Bildern.`);
  assert.deepEqual(r.cutExport, { error: { message: r.cut.err.message, cancelled: false }, files: [] });
});

/** Exports into a fresh OPFS folder and reads the file back. */
async function exportToFolder(items, opts = {}, folder = 'out') {
  return pg.page.evaluate(async ({ items, opts, folder }) => {
    if (opts.vp9) T.noH264();
    const dir = await T.folder(folder);
    const r = await T.exportClips(items, { ...opts, dir });
    r.files = await T.list(dir);
    if (!r.error) {
      const f = await T.fileIn(dir, r.fname);
      r.mp4 = await T.inspect(f);
      r.sound = await T.soundProfile(f);
    }
    r.canvas = T.canvasRows(20);
    return r;
  }, { items, opts, folder });
}

const video = (r) => r.mp4.tracks[0];
const audio = (r) => r.mp4.tracks[1];

test('single H.264 export into a folder, and a second one under a free name', async () => {
  const r = await exportToFolder([['/a25.mp4', 3]]);
  assert.equal(r.error, undefined);
  assert.deepEqual([r.vcodec, r.acodec, r.fname, r.active, r.after], ['avc', 'opus', '01.mp4', true, null]);
  assert.deepEqual(r.mp4.tracks.map((t) => t.type), ['video', 'audio']);
  assert.equal(r.mp4.fragmented, false);
  const v = video(r);
  assert.match(v.codec, /^avc1\.64/);
  assert.deepEqual([v.w, v.h, v.n], [320, 180, 75]);
  near(v.dur, 3, 0.001, 'video duration');
  assert.deepEqual(v.sync, [0, 50], 'a key frame every 2 s');
  assert.deepEqual(v.matrix, IDENTITY);
  assert.deepEqual([audio(r).codec, audio(r).channels, audio(r).rate], ['Opus', 2, 48000]);
  near(audio(r).dur, 3, 0.03, 'sound duration');
  assert.equal(r.end, 3e6);
  assert.ok(r.progs.every((p, i) => p >= 0 && p <= 1 && (i === 0 || p >= r.progs[i - 1])) && r.progs.at(-1) > 0.95);
  assert.ok(r.sound.rms.every((x) => x > 0.05), 'the tone all through');

  const again = await pg.page.evaluate(async () => {
    const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('out');
    const r = await T.exportClips([['/f25.mp4', 1]], { dir });
    return { fname: r.fname, files: await T.list(dir) };
  });
  assert.equal(again.fname, '01 (2).mp4');
  assert.deepEqual(again.files.map((f) => f.split(':')[0]), ['01 (2).mp4', '01.mp4']);
});

test('VP9 export of a clip whose track information follows its media data', async () => {
  const r = await exportToFolder([['/tail.mp4', 3]], { vp9: true, qual: 'small' }, 'vp9');
  assert.equal(r.error, undefined);
  assert.deepEqual([r.vcodec, r.acodec], ['vp9', 'opus']);
  const v = video(r);
  assert.match(v.codec, /^vp09\.00\.51\.08/);
  assert.deepEqual([v.w, v.h, v.n, v.sync], [320, 180, 75, [0, 50]]);
  near(v.dur, 3, 0.001, 'video duration');
  assert.deepEqual(v.matrix, IDENTITY);
  near(audio(r).dur, 3, 0.03, 'silence as long as the picture');
  assert.ok(r.sound.rms.every((x) => x < 1e-3), 'a clip without sound gets silence');
});

test('a frame fills the output with its visible area only', async () => {
  // 320 × 180 is stored as 320 × 192 coded: the rows below the picture must not show.
  const r = await exportToFolder([['/flat.mp4', 1]], {}, 'flat');
  assert.deepEqual([video(r).w, video(r).h], [320, 180]);
  const { rows } = r.canvas;
  const white = (p) => p[0] > 200 && p[1] > 200 && p[2] > 200;
  const blue = (p) => p[0] < 40 && p[1] < 40 && p[2] > 200;
  assert.ok(white(rows[0][0]), JSON.stringify(rows[0][0]));
  for (const p of [rows[0].at(-1), rows.at(-1)[0], rows.at(-1).at(-1)]) assert.ok(blue(p), JSON.stringify(p));
  // The 60-pixel square keeps its height: a picture stretched from the coded rows would shrink it.
  const full = await pg.page.evaluate(() => T.canvasRows(1).rows.map((row) => row[10]));
  assert.ok(white(full[57]) && blue(full[62]), `${full[57]} ${full[62]}`);
});

test('rotated clip: upright size, no rotation in the file, the picture turned', async () => {
  const r = await exportToFolder([['/rot.mp4', 1]], {}, 'rot');
  assert.equal(r.error, undefined);
  const v = video(r);
  assert.deepEqual([v.w, v.h, v.n], [180, 320, 25]);
  assert.deepEqual(v.matrix, IDENTITY);
  // The white square of the stored top left lands in one upright corner, not the other three.
  const { rows } = r.canvas;
  const white = (p) => p[0] > 200 && p[1] > 200 && p[2] > 200;
  const corners = [rows[0][0], rows[0].at(-1), rows.at(-1)[0], rows.at(-1).at(-1)].map(white);
  assert.equal(corners.filter(Boolean).length, 1, JSON.stringify(corners));
  const shown = await pg.page.evaluate(async () => {
    const v = document.createElement('video');
    v.src = '/rot.mp4';
    v.muted = true;
    await new Promise((ok, bad) => { v.onloadeddata = ok; v.onerror = bad; });
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const x = c.getContext('2d');
    x.drawImage(v, 0, 0);
    const at = (px, py) => Array.from(x.getImageData(px, py, 1, 1).data.slice(0, 3));
    return { w: c.width, h: c.height, corners: [at(0, 0), at(c.width - 1, 0), at(0, c.height - 1), at(c.width - 1, c.height - 1)] };
  });
  assert.deepEqual([shown.w, shown.h], [180, 320]);
  assert.deepEqual(corners, shown.corners.map(white), 'turned as the web view shows the clip');
});

test('sound longer than the picture is cut, shorter sound is followed by silence', async () => {
  const long = await exportToFolder([['/long.mp4', 1]], {}, 'long');
  near(video(long).dur, 1, 0.001, 'picture');
  near(audio(long).dur, 1, 0.03, 'sound cut at the picture');
  const short = await exportToFolder([['/short.mp4', 2]], {}, 'short');
  near(video(short).dur, 2, 0.001, 'picture');
  near(audio(short).dur, 2, 0.03, 'sound as long as the picture');
  const rms = short.sound.rms; // quarter seconds
  assert.ok(rms.slice(0, 3).every((x) => x > 0.05), rms.join());
  assert.ok(rms.slice(5).every((x) => x < 1e-3), rms.join());
});

test('joined exports on one frame grid', async () => {
  const down = await exportToFolder([['/f25.mp4', 1], ['/f50.mp4', 1]], {}, 'j1');
  assert.equal(down.error, undefined);
  assert.deepEqual([video(down).n, video(down).sync], [50, [0, 25]], 'the 50 fps clip loses every second frame');
  near(video(down).dur, 2, 0.001, 'picture');
  near(audio(down).dur, 2, 0.03, 'sound');
  const up = await exportToFolder([['/f50.mp4', 1], ['/f25.mp4', 1]], {}, 'j2');
  assert.deepEqual([video(up).n, video(up).sync], [100, [0, 50]], 'the 25 fps clip shows each frame twice');
  near(video(up).dur, 2, 0.001, 'picture');
  const mixed = await exportToFolder([['/a25.mp4', 3], ['/portrait.mp4', 1]], {}, 'j3');
  assert.deepEqual([video(mixed).w, video(mixed).h, video(mixed).n], [320, 180, 100]);
  // The portrait clip's last frame: whole in the middle, black bars left and right.
  const mid = mixed.canvas.rows[Math.floor(mixed.canvas.rows.length / 2)];
  const black = (p) => p[0] < 10 && p[1] < 10 && p[2] < 10;
  const red = (p) => p[0] > 200 && p[1] < 40 && p[2] < 40;
  assert.ok(black(mid[0]) && black(mid.at(-1)), JSON.stringify(mid));
  assert.ok(red(mid[Math.floor(mid.length / 2)]), JSON.stringify(mid));
  assert.ok(mid.filter(red).length < mid.length / 2, 'bars take the rest');
});

test('a stop mid-clip leaves nothing in the folder', async () => {
  const r = await exportToFolder([['/a25.mp4', 3]], { stopAfter: 10 }, 'stop');
  assert.deepEqual(r.error, { message: 'gestoppt', cancelled: true });
  assert.deepEqual(r.files, []);
  assert.equal(r.after, null);
  // A failing finish removes its file too.
  const f = await pg.page.evaluate(async () => {
    const dir = await T.folder('fin');
    const { clip, info } = await T.clipOf('/f25.mp4', 1);
    const sink = await T.K.makeSink('01.mp4', 320, 180, 25, dir, 'high');
    await T.K.encodeClip(clip, info, sink, 0);
    sink.ws.close = async () => { throw new Error('Platte voll'); };
    const err = await T.K.finishSink(sink).then(() => null, (e) => e.message);
    return { err, files: await T.list(dir) };
  });
  assert.deepEqual(f, { err: 'Schreiben fehlgeschlagen: Platte voll', files: [] });
});

test('without a folder: the file is made in memory and handed on as a download', async () => {
  const dl = pg.page.waitForEvent('download');
  const r = await pg.page.evaluate(async () => {
    const r = await T.exportClips([['/f25.mp4', 1]], { dir: null });
    r.mp4 = await T.inspect(T.last);
    await T.W.saveBlob(T.last, '01.mp4');
    return r;
  });
  assert.equal(r.fname, '01.mp4');
  assert.equal(r.mp4.fragmented, false);
  assert.deepEqual(r.mp4.tracks.map((t) => [t.type, t.n > 0]), [['video', true], ['audio', true]]);
  const d = await dl;
  assert.equal(d.suggestedFilename(), '01.mp4');
  const saved = readFileSync(await d.path());
  assert.equal(saved.length, r.bytes);
  // The index lies in front of the media data.
  assert.ok(saved.indexOf('moov') < saved.indexOf('mdat'));
});

test('chunks that come without their duration still give the last frame its time', async () => {
  const r = await pg.page.evaluate(async () => {
    const undo = T.chunksWithoutDuration();
    try {
      const r = await T.exportClips([['/f25.mp4', 1]], { dir: null });
      return { err: r.error, mp4: await T.inspect(T.last) };
    } finally {
      undo();
    }
  });
  assert.equal(r.err, undefined);
  assert.equal(r.mp4.tracks[0].n, 25);
  near(r.mp4.tracks[0].dur, 1, 0.001, 'video duration');
});

test('folder choice of the web view', async () => {
  const r = await pg.page.evaluate(async () => {
    const keep = window.showDirectoryPicker;
    const out = {};
    const run = async (fn) => {
      window.showDirectoryPicker = fn;
      return T.W.pickDir().then((d) => (d === null ? 'null' : d.name), (e) => (e.writeFailure ? e.message : `${e.name}`));
    };
    const asked = [];
    out.picked = await run(async (o) => { asked.push(o); return { name: 'Filme' }; });
    out.opts = asked[0];
    // Writing asked for at once: refused for want of activation until the engine
    // has heard of the picker's own, never granted, or denied.
    const answers = { late: ['SecurityError', 'granted'], never: Array(9).fill('SecurityError'), denied: ['denied'] };
    for (const [k, list] of Object.entries(answers)) {
      let n = 0;
      const requestPermission = async (o) => {
        if (o.mode !== 'readwrite') throw new Error(o.mode);
        const a = list[n++];
        if (a === 'SecurityError') throw new DOMException('User activation is required to request permissions.', a);
        return a;
      };
      out[k] = [await run(async () => ({ name: 'Filme', requestPermission })), n];
    }
    out.closed = await run(async () => { throw new DOMException('closed', 'AbortError'); });
    out.other = await run(async () => { throw new DOMException('nope', 'SecurityError'); });
    delete window.showDirectoryPicker;
    out.none = await T.W.pickDir().then((d) => d, (e) => e.name);
    window.showDirectoryPicker = keep;
    return out;
  });
  const readonly = 'In diesen Ordner darf nicht geschrieben werden.';
  assert.deepEqual(r, {
    picked: 'Filme', opts: { id: 'quarnelo', mode: 'readwrite', startIn: 'downloads' }, closed: 'AbortError', other: 'null', none: null,
    late: ['Filme', 2], never: [readonly, 6], denied: [readonly, 1],
  });
});
