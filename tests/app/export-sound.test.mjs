// The sound of exports in the real host, checked on the exported file itself
// (decoded by ffmpeg): 5.1 mixed down and levelled, the chain really in the path,
// sound and picture in step (also for clips trimmed without re-encoding, whose edit
// lists hide frames or delay the sound), a damaged packet and sound this engine
// cannot decode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startHost } from './harness.mjs';
import { studio } from './render-kit.mjs';
import { ff } from '../page/e2e/media.mjs';
import { loudness } from '../../page/src/audio/loudness.js';

const SR = 48000;
let dir, host;
const p = (n) => join(dir, n);
const black = (secs) => ['-f', 'lavfi', '-i', `color=black:s=160x90:r=25:d=${secs}`];
const sound = (expr, secs) => ['-f', 'lavfi', '-i', `aevalsrc=${expr}:s=${SR}:d=${secs}`];
const X264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
const FILES = ['centre.mp4', 'sync.mp4', 'damaged.mp4', 'ac3.mp4', 'trim-1s.mp4', 'trim-x264.mp4', 'trim-copy.mp4', 'late.mp4', 'late-picture.mp4',
  'stereo.mp4', 'centre50.mp4', 'centre71.mp4', 'sides71.mp4'];
// 30 fps, a flash and a 1 kHz beep from 0.4 s into every second, 0.1 s each.
const flashes = (secs) => ['-f', 'lavfi', '-i', `color=black:s=160x90:r=30:d=${secs},drawbox=c=white:t=fill:enable='between(mod(t\\,1)\\,0.39\\,0.49)'`,
  ...sound('if(between(mod(t\\,1)\\,0.4\\,0.5)\\,0.5*sin(2*PI*1000*t)\\,0)', secs)];
const TONE = '0.25*sin(2*PI*1000*t)+0.25*sin(2*PI*40*t)';
/** Layouts whose left and right channels are silent: fixture and ffmpeg's pan to it. */
const SURROUND = [['centre50.mp4', '5.0|FC=c0'], ['centre71.mp4', '7.1|FC=c0'], ['sides71.mp4', '7.1|SL=c0|SR=c0']];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-exportsound-'));
  // 5.1 with the sound in the centre only: 1 kHz and 40 Hz, 0.25 each (−12 dB).
  ff(...black(3), ...sound(TONE, 3),
    '-filter_complex', '[1:a]pan=5.1|FC=c0[a]', '-map', '0:v', '-map', '[a]', ...X264, '-c:a', 'aac', p('centre.mp4'));
  // The same tone in both channels of stereo, and in the centre or the sides only of 5.0 and 7.1.
  ff(...black(3), ...sound(TONE, 3), '-ac', '2', ...X264, '-c:a', 'aac', p('stereo.mp4'));
  for (const [name, pan] of SURROUND) {
    ff(...black(3), ...sound(TONE, 3),
      '-filter_complex', `[1:a]pan=${pan}[a]`, '-map', '0:v', '-map', '[a]', ...X264, '-c:a', 'aac', p(name));
  }
  // A white flash from 1.0 s and a 1 kHz beep from the same instant.
  ff('-f', 'lavfi', '-i', "color=black:s=160x90:r=25:d=3,drawbox=c=white:t=fill:enable='between(t,1,1.1)'",
    ...sound('if(between(t\\,1\\,1.3)\\,0.5*sin(2*PI*1000*(t-1))\\,0)', 3), ...X264, '-c:a', 'aac', p('sync.mp4'));
  // A tone with one sound packet near 2.3 s overwritten (ffmpeg still decodes it through).
  ff(...black(5), '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=${SR}:duration=5`, ...X264, '-c:a', 'aac', p('damaged.mp4'));
  const [, size, pos] = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a', '-show_entries', 'packet=pts_time,pos,size', '-of', 'csv=p=0', p('damaged.mp4')], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split(',').map(Number)).find(([t]) => t >= 2.3);
  const bytes = readFileSync(p('damaged.mp4'));
  for (let i = 0; i < size; i++) bytes[pos + i] = (i * 97 + 13) & 255;
  writeFileSync(p('damaged.mp4'), bytes);
  // Sound this engine has no decoder for.
  ff(...black(2), '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=${SR}:duration=2`, ...X264, '-c:a', 'ac3', p('ac3.mp4'));
  // Trimmed at 1.3 s with the picture copied: the video starts at the key frame before
  // the cut (1.0 s with one each second; 0 s with x264's own choice here) and its edit
  // list hides the lead-in.
  ff(...flashes(6), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '30', '-sc_threshold', '0', '-c:a', 'aac', p('src-1s.mp4'));
  ff(...flashes(6), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', p('src-x264.mp4'));
  for (const k of ['1s', 'x264']) ff('-ss', '1.3', '-i', p(`src-${k}.mp4`), '-c:v', 'copy', '-c:a', 'aac', p(`trim-${k}.mp4`));
  // The sound copied as well: its own edit list hides the part of its packets before the cut.
  ff('-ss', '1.3', '-i', p('src-1s.mp4'), '-c', 'copy', p('trim-copy.mp4'));
  // The sound 0.5 s late through an empty edit; the picture keeps B-frames' decoder delay.
  ff('-i', p('src-x264.mp4'), '-itsoffset', '0.5', '-i', p('src-x264.mp4'), '-map', '0:v', '-map', '1:a', '-c', 'copy', p('late.mp4'));
  ff('-itsoffset', '0.5', '-i', p('src-x264.mp4'), '-i', p('src-x264.mp4'), '-map', '0:v', '-map', '1:a', '-c', 'copy', p('late-picture.mp4'));

  const js = (await build({
    entryPoints: [fileURLToPath(new URL('./export-entry.js', import.meta.url))],
    bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
  })).outputFiles[0].text;
  host = await startHost();
  await host.waitForStudio();
  await host.evaluate(js);
  await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.multiple = true; i.id = 'exportFile'; i.hidden = true; document.body.append(i); })()`);
  const { DOM } = host.client;
  const { root } = await DOM.getDocument();
  const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#exportFile' });
  await DOM.setFileInputFiles({ nodeId, files: FILES.map(p) });
});
after(async () => {
  await host?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Exports one fixture with settings s over the defaults; { file, muted } or { error }. */
async function exportOf(name, s = {}) {
  const r = await host.evaluate(`window.__exportTest.run(0, ${JSON.stringify({ file: FILES.indexOf(name), s, bytes: true })})`);
  if (r.error) return r;
  const file = p(`out-${name.replace('.mp4', '')}-${Object.values(s).join('-')}.mp4`);
  writeFileSync(file, Buffer.from(r.b64, 'base64'));
  return { file, muted: r.muted };
}

/** The file's sound as ffmpeg decodes it: two channels at 48 kHz, from its time 0. */
function pcm(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a', '-ac', '2', '-ar', String(SR), '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
  const all = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const n = all.length / 2;
  const chs = [new Float32Array(n), new Float32Array(n)];
  for (let i = 0; i < n; i++) { chs[0][i] = all[2 * i]; chs[1][i] = all[2 * i + 1]; }
  return chs;
}

/** Power (dB) of frequency f in x from frame a to b (Goertzel). */
function power(x, f, a, b) {
  const w = (2 * Math.PI * f) / SR, k = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = a; i < b; i++) {
    const s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 10 * Math.log10((s1 * s1 + s2 * s2 - k * s1 * s2) / ((b - a) ** 2));
}

/** Presentation times (s) of the file's frames that turn bright after a dark one. */
function flashTimes(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-f', 'lavfi', '-i', `movie=${file},signalstats`,
    '-show_entries', 'frame=pts_time:frame_tags=lavfi.signalstats.YAVG', '-of', 'csv=p=0'], { encoding: 'utf8' });
  const rows = out.trim().split('\n').map((l) => l.split(',').map(Number));
  return rows.filter(([, y], i) => y > 128 && !(i && rows[i - 1][1] > 128)).map(([t]) => t);
}
const flashAt = (file) => flashTimes(file)[0];

/** Times (s) at which the sound reaches a third of its peak after at least 0.3 s below it. */
function onsets(x) {
  const peak = x.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  const out = [];
  let lastLoud = -Infinity;
  for (let i = 0; i < x.length; i++) {
    if (Math.abs(x[i]) <= peak / 3) continue;
    if (i - lastLoud > 0.3 * SR) out.push(i / SR);
    lastLoud = i;
  }
  return out;
}
const onsetAt = (x) => onsets(x)[0];

/** Length (s) of the file's picture and of its sound, as ffprobe reads their streams. */
function lengths(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,duration', '-of', 'json', file]);
  const st = JSON.parse(out).streams;
  const of = (type) => Number(st.find((x) => x.codec_type === type).duration);
  return { v: of('video'), a: of('audio') };
}

/**
 * Asserts that the file shows a flash at each of `want` (s) and that each has its
 * beep `delay` s after it, both within half a frame at 30 fps.
 */
function assertInStep(file, want, delay, what) {
  const half = 1 / 60;
  const seen = flashTimes(file);
  const beeps = onsets(pcm(file)[0]);
  const near = (a, b) => Math.abs(a - b) < half;
  assert.equal(seen.length, want.length, `${what}: flashes at ${seen}, want ${want}`);
  want.forEach((w, i) => assert.ok(near(seen[i], w), `${what}: flash ${i} at ${seen[i]} s, want ${w} s`));
  assert.equal(beeps.length, want.length, `${what}: beeps at ${beeps}`);
  seen.forEach((f, i) => assert.ok(near(beeps[i] - f, delay), `${what}: beep ${i} at ${beeps[i]} s, its flash at ${f} s`));
}

test('5.1 sound with its voice in the centre is mixed to stereo, levelled to the target and run through the chain', async () => {
  const src = pcm(p('centre.mp4')); // ffmpeg's own downmix
  const srcRatio = power(src[0], 40, SR, 2 * SR) - power(src[0], 1000, SR, 2 * SR);

  const music = pcm((await exportOf('centre.mp4')).file);
  const level = loudness(music, music[0].length);
  assert.ok(level !== null && Math.abs(level - -14) < 1, `music mode lands on −14 dB: ${level}`);
  assert.ok(Math.abs(power(music[0], 1000, SR, 2 * SR) - power(music[1], 1000, SR, 2 * SR)) < 0.5, 'both channels alike');

  // Speech mode's rumble filter at 80 Hz takes the 40 Hz part down against the 1 kHz part.
  const speech = pcm((await exportOf('centre.mp4', { aMode: 'speech' })).file);
  assert.ok(Math.abs(loudness(speech, speech[0].length) - -16) < 1, 'speech mode lands on −16 dB');
  const cut = srcRatio - (power(speech[0], 40, SR, 2 * SR) - power(speech[0], 1000, SR, 2 * SR));
  assert.ok(cut > 8, `the chain's high-pass acts on the export: 40 Hz down ${cut} dB`);

  // Processing off: the standard's downmix alone, centre at −3 dB into each side, not levelled.
  const off = pcm((await exportOf('centre.mp4', { aOn: false })).file);
  const offLevel = loudness(off, off[0].length);
  assert.ok(Math.abs(offLevel - -15) < 0.5, `processing off: the centre's −12 dB mixed to −15 dB: ${offLevel}`);
});

test('5.0 and 7.1 sound with a tone in the centre or the sides only is mixed to stereo and levelled like a stereo clip', async (t) => {
  const stereo = pcm((await exportOf('stereo.mp4')).file);
  const want = loudness(stereo, stereo[0].length);
  for (const [name] of SURROUND) {
    const on = pcm((await exportOf(name)).file);
    const level = loudness(on, on[0].length);
    t.diagnostic(`${name}: ${level} dB, stereo ${want} dB`);
    assert.ok(level !== null && Math.abs(level - want) < 0.5, `${name} levelled as stereo: ${level} dB, stereo ${want} dB`);
    assert.ok(Math.abs(power(on[0], 1000, SR, 2 * SR) - power(on[1], 1000, SR, 2 * SR)) < 0.5, `${name}: both channels alike`);
    // Processing off: −12 dB in the centre or in each side's surround reaches its sides 3 dB down.
    const off = pcm((await exportOf(name, { aOn: false })).file);
    const offLevel = loudness(off, off[0].length);
    assert.ok(offLevel !== null && Math.abs(offLevel - -15) < 0.5, `${name}, processing off: ${offLevel} dB`);
  }
});

test('a flash and a beep at the same instant stay within 1 ms of each other, with processing on and off', async (t) => {
  // Music mode: its gate is open, so the beep's onset is the sound's own.
  for (const s of [{}, { aOn: false }]) {
    const { file } = await exportOf('sync.mp4', s);
    const flash = flashAt(file);
    const beep = onsetAt(pcm(file)[0]);
    t.diagnostic(`${JSON.stringify(s)}: beep ${beep} s, flash ${flash} s`);
    assert.ok(Math.abs(flash - 1) < 0.001, `the flash at ${flash} s`);
    assert.ok(Math.abs(beep - flash) < 0.001, `${JSON.stringify(s)}: beep at ${beep} s, flash at ${flash} s`);
  }
});

test('a clip trimmed without re-encoding exports what it presents: no lead-in, sound under its picture, its presented length', async () => {
  // Presented, the trimmed clips last 4.7 s and flash at 0.1 s into every second.
  const want = [0.1, 1.1, 2.1, 3.1, 4.1];
  for (const name of ['trim-1s.mp4', 'trim-x264.mp4', 'trim-copy.mp4']) {
    const r = await exportOf(name);
    assert.equal(r.error, undefined, r.error);
    assertInStep(r.file, want, 0, name);
    const { v, a } = lengths(r.file);
    assert.ok(Math.abs(v - 4.7) < 0.001, `${name}: picture ${v} s`);
    assert.ok(a > 4.69 && a < 4.75, `${name}: sound ${a} s`);
  }
  // Joined, the second clip follows the first's 4.7 s on the same grid.
  const r = await host.evaluate(`window.__exportTest.joined(${JSON.stringify(['trim-1s.mp4', 'trim-x264.mp4'].map((n) => FILES.indexOf(n)))})`);
  assert.equal(r.error, undefined, r.error);
  assert.ok(Math.abs(r.end - 9.4e6) < 1, `joined export ends at ${r.end} µs`);
  const file = p('out-trim-joined.mp4');
  writeFileSync(file, Buffer.from(r.b64, 'base64'));
  assertInStep(file, [...want, ...want.map((t) => t + 4.7)], 0, 'joined');
  assert.ok(Math.abs(lengths(file).v - 9.4) < 0.001, `joined picture ${lengths(file).v} s`);
});

test('sound or picture that its edit list starts late starts as late in the export', async () => {
  const r = await exportOf('late.mp4');
  assert.equal(r.error, undefined, r.error);
  assertInStep(r.file, [0.4, 1.4, 2.4, 3.4, 4.4, 5.4], 0.5, 'late sound');
  assert.ok(Math.abs(lengths(r.file).v - 6) < 0.001, `picture ${lengths(r.file).v} s`);
  // A late picture: its first frame stands until the picture starts, and the clip
  // lasts until its picture ends.
  const q = await exportOf('late-picture.mp4');
  assert.equal(q.error, undefined, q.error);
  assertInStep(q.file, [0.9, 1.9, 2.9, 3.9, 4.9, 5.9], -0.5, 'late picture');
  assert.ok(Math.abs(lengths(q.file).v - 6.5) < 0.001, `picture ${lengths(q.file).v} s`);
});

test('a damaged sound packet fails the clip with the second from which its sound could not be read', async () => {
  const r = await exportOf('damaged.mp4');
  assert.match(r.error || '', /^Der Ton von „damaged\.mp4“ ließ sich ab Sekunde 2,[23] nicht lesen\.$/, r.error);
  const off = await exportOf('damaged.mp4', { aOn: false });
  assert.equal(off.error, r.error, 'with processing off as well');
});

test('sound this engine cannot decode exports silent and says so', async () => {
  const r = await exportOf('ac3.mp4');
  assert.deepEqual(r.muted, [{ name: 'ac3.mp4', why: 'Tonformat wird nicht unterstützt' }]);
  const chs = pcm(r.file);
  assert.ok(chs[0].length > 1.9 * SR && chs[0].every((v) => v === 0), 'a silent sound track of the clip\'s length');
});

test('a job with sound it cannot decode names the file and why, in its row and in the final status', async (t) => {
  const { outDir, click, chooseFiles, pickInDialog, status, rows, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([p('sync.mp4'), p('ac3.mp4')]);
    await click('#export');
    await pickInDialog(outDir);
    await ended(1);
    const note = '02.mp4 ohne Ton: Tonformat wird nicht unterstützt';
    assert.deepEqual(await status(), ['st done', `Fertig: 1 Job gerendert in den gewählten Ordner. ${note}.`]);
    const [[st, row]] = await rows();
    assert.equal(st, 'done');
    assert.match(row, new RegExp(`^Fertig · 2 Dateien in \\S+ min · Ton als Opus · ${note}$`), row);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});
