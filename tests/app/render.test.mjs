// The real host renders as a person would: clips chosen through the file input,
// jobs with different looks, the output folder picked in the desktop's folder
// dialog, a stop in the middle and a restart, and a WebM through the real-time
// fallback into the download folder. Files are checked on disk. Each test has a
// host of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';
import { studio, tree, probeFile } from './render-kit.mjs';
import { media, jpegPixel, recordingFile } from '../page/e2e/export-kit.mjs';
import { ff } from '../page/e2e/media.mjs';

const m = media();

test('the real host renders two jobs with different looks into job folders of a folder picked in the dialog', async (t) => {
  const { outDir, evaluate, click, chooseFiles, pickInDialog, status, rows, ended, keepShot, done, failed } = await studio(t);
  try {
    await chooseFiles([m.red, m.a, m.b]);
    // Job 1 in Film, job 2 in black and white, the looks given to every clip.
    const look = async (n) => {
      await click(`#looks > :nth-child(${n})`);
      await click('#applyAll');
      await click('#addQueue');
    };
    await look(4);
    await look(11);
    assert.equal(await evaluate(`document.getElementById('exportLabel').textContent`), 'Alle rendern (2)');

    await click('#export');
    await pickInDialog(outDir);
    await waitFor(() => evaluate(`document.querySelector('#job1 .js').textContent.startsWith('Rendert')`), { what: 'job 1 running' });
    await keepShot('render-running.png');
    await ended(1, 2);
    await keepShot('render-done.png');
    assert.deepEqual(await status(), ['st done', 'Fertig: 2 Jobs gerendert in den gewählten Ordner.']);
    assert.deepEqual((await rows()).map((r) => r[0]), ['done', 'done']);

    assert.deepEqual(Object.keys(tree(outDir)), [
      'Job 01/', 'Job 01/01.jpg', 'Job 01/02.mp4', 'Job 01/03.mp4',
      'Job 02/', 'Job 02/01.jpg', 'Job 02/02.mp4', 'Job 02/03.mp4',
    ]);
    for (const job of ['Job 01', 'Job 02']) {
      const a = probeFile(join(outDir, job, '02.mp4'));
      assert.deepEqual(a.v.slice(1), [320, 180, 50], `${job}/02.mp4`);
      assert.ok(['h264', 'vp9'].includes(a.v[0]) && ['aac', 'opus'].includes(a.a), `${job}/02.mp4: ${a.v[0]} ${a.a}`);
      assert.ok(Math.abs(a.secs - 2) < 0.1, `${job}/02.mp4 lasts ${a.secs} s`);
      const b = probeFile(join(outDir, job, '03.mp4'));
      assert.deepEqual(b.v.slice(1), [256, 144, 30], `${job}/03.mp4`);
      assert.ok(b.a, `${job}/03.mp4 has sound`);
    }
    const film = jpegPixel(readFileSync(join(outDir, 'Job 01', '01.jpg')), 32, 24);
    const bw = jpegPixel(readFileSync(join(outDir, 'Job 02', '01.jpg')), 32, 24);
    assert.deepEqual([film.w, film.h, bw.w, bw.h], [64, 48, 64, 48]);
    assert.ok(film.rgb[0] > film.rgb[1] + 60, `Film keeps the red: ${film.rgb}`);
    assert.ok(Math.max(...bw.rgb) - Math.min(...bw.rgb) <= 6, `black and white: ${bw.rgb}`);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

test('the real host stops a render in the middle without leaving a file, and restarts the job', async (t) => {
  const { outDir, evaluate, click, chooseFiles, pickInDialog, status, rows, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([m.long]);
    await click('#export');
    await pickInDialog(outDir);
    await waitFor(() => evaluate(`(() => { const t = document.querySelector('#job1 .js').textContent;
      const p = /Rendert (\\d+) %/.exec(t); return p && Number(p[1]) >= 5; })()`), { timeout: 60000, what: 'the job under way' });
    await click('#stopBtn');
    await ended(1);
    assert.deepEqual(await status(), ['st err', 'Gestoppt. Mit ↻ startest du den Job neu.']);
    assert.equal((await rows())[0][0], 'stopped');
    assert.deepEqual(tree(outDir), {}, 'the stopped job left no file');

    await click('#job1 [data-act="restart"]');
    await pickInDialog(outDir);
    await ended(1);
    assert.deepEqual(await status(), ['st done', 'Fertig: 1 Job gerendert in den gewählten Ordner.']);
    assert.deepEqual(Object.keys(tree(outDir)), ['01.mp4']);
    const f = probeFile(join(outDir, '01.mp4'));
    assert.deepEqual([f.v[1], f.v[2], f.samples], [320, 180, 100]);
    assert.ok(Math.abs(f.secs - 4) < 0.1, `01.mp4 lasts ${f.secs} s`);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

// A file's playing length: from its first picture or sound to its last picture or
// the end of its decoded sound (which leaves out what the file marks to discard).
function playedSecs(f) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'frame=media_type,pts_time,nb_samples:stream=codec_type,sample_rate', '-of', 'json', f]));
  const rate = Number(out.streams.find((x) => x.codec_type === 'audio').sample_rate);
  const fr = out.frames.map((x) => [Number(x.pts_time), x.media_type === 'audio' ? x.nb_samples / rate : 0]);
  return { t0: Math.min(...fr.map(([t]) => t)), end: Math.max(...fr.map(([t, d]) => t + d)), a0: Math.min(...fr.filter(([, d]) => d).map(([t]) => t)) };
}

// When a file's sound in a band first gets loud (a 10 ms stretch above 0.1), in
// seconds from its first sound.
function loudFrom(f, af) {
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', f, '-vn', '-ac', '1', '-ar', '16000', '-af', af, '-f', 's16le', '-'], { maxBuffer: 1 << 26 });
  for (let w = 0; w + 320 <= pcm.length; w += 320) {
    let e = 0;
    for (let k = 0; k < 320; k += 2) e += (pcm.readInt16LE(w + k) / 32768) ** 2;
    if (Math.sqrt(e / 160) > 0.1) return w / 32000;
  }
  return Infinity;
}

// Every picture of a file: its time and the length of the white bar along its
// fifth row (pixels brighter than mid grey).
function barPictures(f) {
  const pts = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'frame=pts_time', '-of', 'json', f])).frames.map((x) => Number(x.pts_time));
  const rows = execFileSync('ffmpeg', ['-v', 'error', '-i', f, '-an', '-fps_mode', 'passthrough', '-vf', 'format=gray,crop=iw:1:0:4', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 26 });
  const w = rows.length / pts.length;
  return pts.map((t, k) => ({ t, bar: rows.subarray(k * w, (k + 1) * w).filter((v) => v > 128).length }));
}

// The loudest 10 ms of a recording's sound below 700 Hz and above 2 kHz.
const BANDS = ['lowpass=f=700,lowpass=f=700', 'highpass=f=2000,highpass=f=2000'];

test('the real host records a WebM through the real-time fallback into the download folder, the whole clip', async (t) => {
  const { home, outDir, evaluate, click, chooseFiles, pickInDialog, status, ended, done, failed } = await studio(t);
  // 3 s at 25 pictures/s: blue, red for its last 0.3 s, a white bar in its top rows
  // that grows by two pixels a picture (so every picture shows its clip time); a low
  // beep at its start, beeps at 1 and 2 s, a high beep just before its end
  const clip = join(m.dir, 'beeps.webm');
  ff('-f', 'lavfi', '-i', "color=c=blue:s=160x90:r=25:d=3,drawbox=c=red:t=fill:enable='gte(t,2.7)'",
    '-f', 'lavfi', '-i', 'color=c=white:s=160x10:r=25:d=3',
    '-f', 'lavfi', '-i', "aevalsrc='0.5*(sin(2*PI*400*t)*lt(t,0.15)+sin(2*PI*1000*t)*lt(mod(t-1,1),0.1)*gte(t,1)+sin(2*PI*3000*t)*between(t,2.8,2.95))':s=48000:d=3",
    '-filter_complex', "[0][1]overlay=x='2*(n+1)-160':y=0[v]", '-map', '[v]', '-map', '2:a',
    '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '200k', '-c:a', 'libopus', clip);
  // the clip time of a picture: that of the clip's picture with the nearest bar
  const own = barPictures(clip);
  const clipTime = (bar) => own.reduce((a, p) => (Math.abs(p.bar - bar) < Math.abs(a.bar - bar) ? p : a)).t;
  try {
    await chooseFiles([clip]);
    await click('#export');
    await pickInDialog(outDir);
    await ended(1);
    assert.deepEqual(await status(), ['st done', 'Fertig: 1 Job gerendert in den Download-Ordner.']);
    assert.deepEqual(tree(outDir), {});
    const dl = join(home, 'Downloads');
    const name = await waitFor(() => {
      try { return readdirSync(dl).find((n) => /^01\.(webm|mp4)$/.test(n)); } catch { return null; }
    }, { what: 'the download' });
    await waitFor(() => statSync(join(dl, name)).size > 0, { what: 'the download written' });
    const w = probeFile(join(dl, name));
    assert.equal(w.v[1], 160);
    assert.ok(w.a, `${name} has sound`);
    // The whole clip: never shorter by more than a recorded frame, its last picture
    // and its last beep in. Real-time recording: a stall makes it longer.
    const r = recordingFile(join(dl, name), { bands: BANDS });
    assert.ok(r.secs >= 3 - 1 / 30, `${name} lasts ${r.secs} s`);
    // ... and not longer by more than one recorded frame (the recording's rate, 30/s)
    // than its pictures and sound show: from its first picture or sound to the end of
    // its last picture or decoded sound, against the time by which the clip's latest
    // picture or its last beep came late in the file (the stalls of the playback on a
    // busy machine, as the recording's own pictures and sound show them)
    const f = join(dl, name);
    const { t0, end, a0 } = playedSecs(f);
    const pics = barPictures(f).map((p) => ({ t: p.t - t0, c: clipTime(p.bar) }));
    // the clip's start is in: no picture comes earlier than its clip time (by more than
    // a recorded and a clip frame: where a picture falls between its neighbours)
    const early = pics.filter((p) => p.t < p.c - 1 / 30 - 1 / 25);
    assert.deepEqual(early, [], `${name}: pictures before their clip time`);
    const last = pics.reduce((a, p) => (p.c > a.c ? p : a));
    const beep = a0 - t0 + loudFrom(f, BANDS[1]);
    const stall = Math.max(0, last.t - last.c, Number.isFinite(beep) ? beep - 2.8 : 0);
    assert.ok(end - t0 <= 3 + 1 / 30 + stall, `${name} plays ${end - t0} s, the clip's picture at ${last.c} s in at ${last.t} s, its last beep at ${beep} s`);
    assert.ok(r.last[0] > r.last[2] + 60, `last picture red: ${r.last}`);
    assert.ok(r.loudest.every((l) => l > 0.1), `first and last beep: ${r.loudest}`);
    // the selected clip is back in the player
    assert.equal(await evaluate(`document.getElementById('video').src === window.__qrn.clips()[0].url`), true);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

test('the real host keeps a fallback recording whole while the slider is dragged and the last clip removed', async (t) => {
  const { home, evaluate, click, chooseFiles, pickInDialog, outDir, status, rows, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([m.webm3]);
    await click('#export');
    await pickInDialog(outDir);
    await waitFor(() => evaluate(`!document.getElementById('video').paused && document.getElementById('video').currentTime > 0.2`), { timeout: 60000, what: 'the recording under way' });
    const [t0, t1] = await evaluate(`(() => {
      const v = document.getElementById('video'), sc = document.getElementById('scrub'), b = v.currentTime;
      sc.value = '950';
      sc.dispatchEvent(new Event('input', { bubbles: true }));
      return [b, v.currentTime];
    })()`);
    assert.ok(t1 - t0 < 0.5, `the slider seeked the recording from ${t0} to ${t1} s`);
    await click('#clips .clip:nth-child(1) .x');
    await ended(1);
    const [row] = await rows();
    assert.equal(row[0], 'done', row[1]);
    assert.match(row[1], / · 1 Datei im Download-Ordner$/);
    assert.deepEqual(await status(), ['st done', 'Fertig: 1 Job gerendert in den Download-Ordner.']);
    const dl = join(home, 'Downloads');
    const name = await waitFor(() => readdirSync(dl).find((n) => /^01\.(webm|mp4)$/.test(n)), { what: 'the download' });
    await waitFor(() => statSync(join(dl, name)).size > 0, { what: 'the download written' });
    const r = recordingFile(join(dl, name));
    assert.ok(r.secs >= 3 - 1 / 30, `${name} lasts ${r.secs} s`);
    // with no clip left the player holds none
    assert.equal(await evaluate(`document.getElementById('video').getAttribute('src')`), null);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

// This engine's H.264 encoder gives every key frame after the first new parameter
// sets; without them in the samples a decoder loses every frame from the second
// key frame (2 s) on.
test('the real host writes a video longer than one key-frame interval that decodes whole', async (t) => {
  const { outDir, click, chooseFiles, pickInDialog, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([m.long]);
    await click('#export');
    await pickInDialog(outDir);
    await ended(1);
    assert.deepEqual(probeFile(join(outDir, '01.mp4')).v.slice(1), [320, 180, 100]);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});
