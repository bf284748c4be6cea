import { test } from 'node:test';
import assert from 'node:assert/strict';
import { QUAL, even, trackRotation, trackFps, tooShort, frameTable } from '../../../page/src/export/decode.js';
import {
  bitrate, videoConfigs, chooseVideo, chooseAudio, keyInterval, fitFactors, gridFrames,
  toPcm16, fillPlane, wavHeader, tmpStem, samplesAt,
} from '../../../page/src/export/encode.js';
import { Cancelled, chk, setCancel } from '../../../page/src/export/stop.js';

test('bitrate from the quality table', () => {
  assert.deepEqual({ ...QUAL }, { max: 0.3, high: 0.17, small: 0.07 });
  const cases = [
    ['high', 1920, 1080, 25, 8812800],
    ['max', 1280, 720, 30, 8294400],
    ['small', 3840, 2160, 50, 29030400],
    ['high', 1080, 1920, 30000 / 1001, 10564795], // 0.17·1080·1920·29.97002997 = 10564795.2
  ];
  for (const [q, w, h, f, want] of cases) assert.equal(bitrate(q, w, h, f), want, `${q} ${w}x${h}@${f}`);
});

test('even sizes', () => {
  const cases = [[0, 2], [1, 2], [2, 2], [3, 4], [1079, 1080], [1080, 1080], [1081, 1082], [-5, 2], [607.5, 608]];
  for (const [x, want] of cases) assert.equal(even(x), want, String(x));
});

test('track rotation from the header matrix', () => {
  const F = 65536;
  const m = (a, b) => [a, b, 0, -b, a, 0, 0, 0, 0x40000000];
  const cases = [
    [m(F, 0), 0], [m(0, F), 1], [m(-F, 0), 2], [m(0, -F), 3],
    [m(46341, 46341), 0], // 45 degrees
    [m(-46341, 46341), 0], // 135 degrees
    [m(1, F), 1], // 89.999 rounds to 90
    [undefined, 0], [[], 0],
  ];
  for (const [mat, want] of cases) assert.equal(trackRotation(mat), want, JSON.stringify(mat));
});

test('frame rate of a track', () => {
  assert.ok(Math.abs(trackFps(300, 10010, 1000) - 29.97002997) < 1e-8);
  assert.equal(trackFps(250, 10 * 12800, 12800), 25);
  assert.equal(trackFps(500, 10 * 90000, 90000), 50);
  assert.equal(trackFps(0, 0, 1000), 25); // no samples
  assert.equal(trackFps(10, 0, 1000), 25); // no duration
  assert.equal(trackFps(10, 100, 0), 25); // zero time scale gives zero
  assert.equal(trackFps(10, 100, undefined), 25); // not a number
});

test('a decode that misses any frame the track shows is short', () => {
  const cases = [[10, 10, false], [11, 10, false], [9, 10, true], [99, 100, true], [17999, 18000, true], [0, 1, true], [1, 1, false]];
  for (const [got, want, short] of cases) assert.equal(tooShort(got, want), short, `${got}/${want}`);
});

/** Samples in decode order from [cts, duration] pairs. */
const samples = (list) => list.map(([cts, duration]) => ({ cts, duration }));
/** Takes frames at these µs times: their shown durations, and the table's counts. */
const takeAll = (table, times) => ({ durs: times.map((t) => table.place(t).du), got: table.got, want: table.want });
const every40 = (n) => Array.from({ length: n }, (_, i) => [40 * i, 40]);

test('frame table: display durations from the sample table, whatever the decode order', () => {
  // B-frames at 25 fps (time scale 12800): decode order I P B B P, shown from 1024.
  const bf = frameTable(samples([[1024, 512], [3072, 512], [1536, 512], [2048, 512], [2560, 512]]), 12800);
  assert.deepEqual(takeAll(bf, [80000, 120000, 160000, 200000, 240000]), { durs: [40000, 40000, 40000, 40000, 40000], got: 5, want: 5 });
  // 60 fps at time scale 15360: the frames' ends meet, and their sum is the clip's length.
  const t60 = frameTable(samples(Array.from({ length: 60 }, (_, i) => [256 * i, 256])), 15360);
  const d60 = takeAll(t60, Array.from({ length: 60 }, (_, i) => Math.round((1e6 * 256 * i) / 15360))).durs;
  assert.ok(d60.every((d) => d === 16666 || d === 16667), String(d60));
  assert.equal(d60.reduce((a, b) => a + b), 1e6);
  // Variable rate: a frame lasts until the next one; the last keeps its sample's duration.
  assert.deepEqual(takeAll(frameTable(samples([[0, 1000], [1000, 2000], [3000, 500]]), 1000), [0, 1e6, 3e6]).durs, [1e6, 2e6, 0.5e6]);
  // A last sample without a duration lasts as long as the average frame.
  assert.deepEqual(takeAll(frameTable(samples([[0, 40], [40, 40], [80, 0]]), 1000), [0, 40000, 80000]).durs, [40000, 40000, 40000]);
  // Times the table does not know give no duration, but count; equal times count each.
  assert.deepEqual(takeAll(frameTable(samples([[0, 40], [0, 40], [40, 40]]), 1000), [0, 0, 40000, 12345]),
    { durs: [0, 40000, 40000, null], got: 4, want: 3 });
});

test('frame table: only the frames the edit list shows are wanted', () => {
  const all = Array.from({ length: 10 }, (_, i) => 40000 * i);
  const edit = (media_time, segment_duration) => ({ media_time, segment_duration, media_rate_integer: 1 });
  // [what, edits, movie time scale, frames wanted, is the frame at 200 ms among them]
  const cases = [
    ['no edit list', undefined, 1000, 10, true],
    ['the whole track', [edit(0, 400)], 1000, 10, true],
    ['a pause, then the track', [edit(-1, 500), edit(0, 400)], 1000, 10, true],
    ['trimmed from 130 ms: the frame at 120 ms is partly shown', [edit(130, 270)], 1000, 7, true],
    ['cut at 200 ms', [edit(0, 200)], 1000, 5, false],
    ['a duration of 0 shows the rest', [edit(200, 0)], 1000, 5, true],
    ['movie time scale of its own', [edit(0, 100)], 250, 10, true],
  ];
  for (const [what, edits, movieScale, want, has200] of cases) {
    const t = frameTable(samples(every40(10)), 1000, edits, movieScale);
    assert.deepEqual([t.want, takeAll(t, all).got], [want, want], `${what}: every frame decoded`);
    const u = frameTable(samples(every40(10)), 1000, edits, movieScale);
    assert.equal(takeAll(u, all.filter((x) => x !== 200000)).got, has200 ? want - 1 : want, `${what}: the frame at 200 ms lost`);
  }
});

test('frame table: where the clip presents each frame, by its edit list', () => {
  const edit = (media_time, segment_duration) => ({ media_time, segment_duration, media_rate_integer: 1 });
  /** [at, du] in ms of each frame taken at these µs times; '-' for a hidden one. */
  const placeAll = (table, times) => times.map((t) => {
    const p = table.place(t);
    return p.show ? [p.at / 1000, p.du === null ? null : p.du / 1000] : '-';
  });
  const ms = (list) => list.map((x) => x * 1000);
  /** n frames of step ms from from ms: [at, du] as placeAll gives them. */
  const run = (from, n, step) => Array.from({ length: n }, (_, i) => [from + step * i, step]);
  // [what, samples, time scale, edits, movie time scale, frame times (µs), want]
  const cases = [
    ['no edit list: from the first frame', samples(every40(4).map(([c, d]) => [c + 80, d])), 1000, undefined, 1000,
      ms([80, 120, 160, 200]), run(0, 4, 40)],
    ['the decoder delay of B-frames', samples([[1024, 512], [3072, 512], [1536, 512], [2048, 512], [2560, 512]]), 12800, [edit(1024, 200)], 1000,
      ms([80, 120, 160, 200, 240]), run(0, 5, 40)],
    ['an edit from 0 that hides nothing of a track from 80 ms', samples(every40(4).map(([c, d]) => [c + 80, d])), 1000, [edit(0, 240)], 1000,
      ms([80, 120, 160, 200]), run(0, 4, 40)],
    ['trimmed from 130 ms: the lead-in hidden, the frame at 120 ms shown from the cut', samples(every40(10)), 1000, [edit(130, 270)], 1000,
      ms([0, 40, 80, 120, 160, 200, 360]), ['-', '-', '-', [0, 30], [30, 40], [70, 40], [230, 40]]],
    ['cut at 230 ms: the frame at 200 ms ends there, later ones hidden', samples(every40(10)), 1000, [edit(0, 230)], 1000,
      ms([0, 200, 240]), [[0, 40], [200, 30], '-']],
    ['a pause, then the track', samples(every40(3)), 1000, [edit(-1, 500), edit(0, 120)], 1000,
      ms([0, 40, 80]), [[500, 40], [540, 40], [580, 40]]],
    ['a pause, then the track trimmed', samples(every40(4)), 1000, [edit(-1, 500), edit(80, 80)], 1000,
      ms([0, 40, 80, 120]), ['-', '-', [500, 40], [540, 40]]],
    ['a segment rounded down to the movie time scale keeps the last frame whole', samples(Array.from({ length: 7 }, (_, i) => [100 * i, 100])), 3000, [edit(100, 166)], 1000,
      [0, 33333, 166667, 200000], ['-', [0, 33.334], [133.334, 33.333], '-']],
    ['a time the table does not know: on the clock of the first edit', samples(every40(10)), 1000, [edit(130, 270)], 1000,
      [12345], [[12.345 - 130, null]]],
  ];
  for (const [what, list, scale, edits, movieScale, times, want] of cases) {
    // To the µs: the table counts in whole µs.
    const round = (x) => (Array.isArray(x) ? x.map((v) => (v === null ? v : Math.round(v * 1000) / 1000)) : x);
    assert.deepEqual(placeAll(frameTable(list, scale, edits, movieScale), times).map(round), want.map(round), what);
  }
});

test('key-frame interval', () => {
  const cases = [[25, 50], [30000 / 1001, 60], [50, 100], [0.74, 1], [0.5, 1], [1, 2]];
  for (const [fps, want] of cases) assert.equal(keyInterval(fps), want, String(fps));
});

test('video codec choice asks in order and takes the first supported', async () => {
  const asked = [];
  const vp9Only = async (cfg) => {
    asked.push(`${cfg.codec}/${cfg.hardwareAcceleration || '-'}`);
    if (cfg.codec === 'avc1.640033') throw new Error('question failed');
    return cfg.codec.startsWith('vp09');
  };
  const r = await chooseVideo(1920, 1080, 8812800, 25, vp9Only);
  assert.equal(r.vcodec, 'vp9');
  assert.deepEqual(r.cfg, { codec: 'vp09.00.51.08', width: 1920, height: 1080, bitrate: 8812800, framerate: 25 });
  assert.deepEqual(asked, [
    'avc1.640034/prefer-hardware', 'avc1.640034/no-preference', 'avc1.640033/prefer-hardware', 'avc1.640033/no-preference',
    'avc1.64002a/prefer-hardware', 'avc1.64002a/no-preference', 'avc1.640028/prefer-hardware', 'avc1.640028/no-preference',
    'avc1.4d0028/prefer-hardware', 'avc1.4d0028/no-preference', 'avc1.42e01f/prefer-hardware', 'avc1.42e01f/no-preference',
    'vp09.00.51.08/-',
  ]);

  const soft = await chooseVideo(640, 360, 1e6, 30, async (c) => c.codec === 'avc1.64002a' && c.hardwareAcceleration === 'no-preference');
  assert.equal(soft.vcodec, 'avc');
  assert.deepEqual(soft.cfg, {
    codec: 'avc1.64002a', width: 640, height: 360, bitrate: 1e6, framerate: 30,
    hardwareAcceleration: 'no-preference', avc: { format: 'avc' }, bitrateMode: 'variable',
  });
  assert.equal((await chooseVideo(640, 360, 1e6, 30, async (c) => c.codec === 'vp09.00.41.08')).cfg.codec, 'vp09.00.41.08');
  assert.equal(await chooseVideo(640, 360, 1e6, 30, async () => false), null);
  assert.equal(videoConfigs(2, 2, 1, 1).length, 14);
});

test('sound codec: AAC when offered, else Opus without asking', async () => {
  const asked = [];
  const r = await chooseAudio(async (c) => { asked.push(c.codec); return false; });
  assert.deepEqual(asked, ['mp4a.40.2']);
  assert.equal(r.acodec, 'opus');
  assert.deepEqual(r.cfg, { codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 192000 });
  assert.equal((await chooseAudio(async () => { throw new Error('x'); })).acodec, 'opus');
  const aac = await chooseAudio(async (c) => c.codec === 'mp4a.40.2');
  assert.deepEqual([aac.acodec, aac.cfg.bitrate, aac.cfg.sampleRate], ['aac', 256000, 48000]);
});

test('fit shows the whole picture centred', () => {
  const cases = [
    [1920, 1080, 1920, 1080, [1, 1]],
    [1080, 1920, 1920, 1080, [(16 / 9) / (9 / 16), 1]], // portrait in landscape: bars left and right
    [1920, 1080, 1080, 1920, [1, (16 / 9) / (9 / 16)]], // landscape in portrait: bars above and below
    [1920, 1080, 1440, 1080, [1, (16 / 9) / (4 / 3)]],
  ];
  for (const [w, h, W, H, want] of cases) {
    const got = fitFactors(w, h, W, H);
    assert.ok(Math.abs(got[0] - want[0]) < 1e-12 && Math.abs(got[1] - want[1]) < 1e-12, `${w}x${h} in ${W}x${H}: ${got}`);
  }
  const [fx, fy] = fitFactors(1081, 607, 1082, 608); // own size after even(): within rounding of 1
  assert.ok(Math.abs(fx - 1) < 0.003 && Math.abs(fy - 1) < 0.003);
});

/** Emits per source frame when a clip of srcFps runs on a grid of gridFps from tOff. */
function emits(srcFps, gridFps, n, tOff = 0) {
  let pos = tOff;
  const per = [];
  const times = [];
  for (let i = 0; i < n; i++) {
    const ts = tOff + Math.round((i * 1e6) / srcFps);
    const du = Math.round(1e6 / srcFps);
    const g = gridFrames(pos, ts, du, gridFps);
    per.push(g.times.length);
    times.push(...g.times);
    pos = g.pos;
  }
  return { per, times, end: pos };
}

test('frame grid of a joined export', () => {
  // A 50 fps clip on a 25 fps grid loses every second frame.
  const down = emits(50, 25, 10);
  assert.deepEqual(down.per, [1, 0, 1, 0, 1, 0, 1, 0, 1, 0]);
  assert.deepEqual(down.times, [0, 40000, 80000, 120000, 160000]);
  assert.equal(down.end, 200000);
  // A 25 fps clip on a 50 fps grid shows each frame twice.
  const up = emits(25, 50, 5, 1e6);
  assert.deepEqual(up.per, [2, 2, 2, 2, 2]);
  assert.equal(up.times.length, 10);
  assert.equal(up.end, 1e6 + 200000);
  // NTSC clip on its own grid: one output frame per source frame despite rounded timestamps.
  const same = emits(30000 / 1001, 30000 / 1001, 300);
  assert.ok(same.per.every((k) => k === 1), same.per.join(''));
  assert.ok(Math.abs(same.end - 10.01e6) < 1);
});

test('16-bit samples and sound pieces', () => {
  const cases = [[0, 0], [1, 32767], [-1, -32768], [2, 32767], [-3, -32768], [0.5, 16383], [-0.5, -16384], [1e-5, 0], [-1e-5, 0], [NaN, 0]];
  for (const [v, want] of cases) assert.equal(toPcm16(v), want, String(v));
  const data = Float32Array.from([1, 2, 3, 4]);
  // The clip's sound starts at sample 10: a piece from 8 gets two samples of silence first.
  assert.deepEqual([...fillPlane(new Float32Array(4), 4, data, 8, 10)], [0, 0, 1, 2]);
  // Past the end of the sound: silence.
  assert.deepEqual([...fillPlane(new Float32Array(4), 4, data, 12, 10)], [3, 4, 0, 0]);
  assert.deepEqual([...fillPlane(new Float32Array(3), 3, null, 0, 0)], [0, 0, 0]);
  assert.equal(samplesAt(1e6), 48000);
  assert.equal(samplesAt(10.01e6), 480480);
});

test('WAV side file header', () => {
  const bytes = 10 * 48000 * 4; // 10 s of 16-bit stereo
  const h = wavHeader(bytes);
  assert.equal(h.length + bytes, 1920044);
  const v = new DataView(h.buffer);
  const tag = (o) => String.fromCharCode(...h.subarray(o, o + 4));
  assert.deepEqual([tag(0), tag(8), tag(12), tag(36)], ['RIFF', 'WAVE', 'fmt ', 'data']);
  assert.equal(v.getUint32(4, true), 1920036);
  assert.equal(v.getUint32(40, true), 1920000);
  assert.deepEqual([v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)],
    [16, 1, 2, 48000, 192000, 4, 16]);
  assert.equal(new DataView(wavHeader(0).buffer).getUint32(4, true), 36);
  assert.equal(new DataView(wavHeader(4294967259).buffer).getUint32(4, true), 4294967295);
});

test('stem of the temporary pair', () => {
  assert.equal(tmpStem(0, 0.5), '.qrn-0i');
  assert.equal(tmpStem(1700000000000, 0.123456789), `.qrn-${(1700000000000).toString(36)}${(0.123456789).toString(36).slice(2, 7)}`);
  assert.match(tmpStem(), /^\.qrn-[0-9a-z]+$/);
});

test('stop request', () => {
  setCancel(false);
  chk();
  setCancel(true);
  assert.throws(chk, (e) => e instanceof Cancelled && e.message === 'gestoppt' && e.cancelled === true);
  setCancel(false);
  chk();
});
