// The WebM walker and cutter of the real-time fallback, on a live-stream WebM made
// here (segment and clusters of unknown size, as the recorder writes them): 2 s of
// pictures at 25/s, Opus sound in 60 ms packets, silent but for a tone from 0.42 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { scanWebm, cutWebm, soundLag, lastTime, firstTime, recordZero } from '../../../page/src/export/webmcut.js';

const webm = new Uint8Array(execFileSync('ffmpeg', ['-v', 'error',
  '-f', 'lavfi', '-i', 'testsrc2=s=64x36:r=25:d=2',
  '-f', 'lavfi', '-i', "aevalsrc='0.5*sin(2*PI*440*t)*between(t,0.42,1.2)':s=48000:d=2",
  '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '100k',
  '-c:a', 'libopus', '-frame_duration', '60', '-f', 'webm', '-live', '1', '-cluster_time_limit', '500', 'pipe:1'], { maxBuffer: 1 << 24 }));

/** ffprobe's frames of WebM bytes: [kind, pts, seconds of sound], ffmpeg's errors, the tone's span in its sound. */
function probe(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-cut-'));
  try {
    const f = join(dir, 'x.webm');
    writeFileSync(f, bytes);
    const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'frame=media_type,pts_time,nb_samples', '-of', 'json', f]));
    const errors = execFileSync('ffmpeg', ['-v', 'error', '-i', f, '-f', 'null', '-'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', f, '-ac', '1', '-f', 's16le', '-'], { maxBuffer: 1 << 24 });
    // where the tone is: the first and last sample louder than 0.1
    let on = -1, off = -1;
    for (let k = 0; k < pcm.length / 2; k++) {
      if (Math.abs(pcm.readInt16LE(2 * k)) > 3277) {
        if (on < 0) on = k / 48000;
        off = k / 48000;
      }
    }
    return { frames: out.frames.map((x) => [x.media_type, Number(x.pts_time), (x.nb_samples || 0) / 48000]), errors, tone: [on, off] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the walker finds the tracks and every block with its time, also in a recording cut off anywhere', () => {
  const s = scanWebm(webm);
  assert.deepEqual([...s.tracks.values()].sort(), ['audio', 'video']);
  assert.equal(s.segSizeLen > 0, true);
  const v = s.blocks.filter((b) => s.tracks.get(b.track) === 'video');
  const a = s.blocks.filter((b) => s.tracks.get(b.track) === 'audio');
  assert.equal(v.length, 50);
  // 2 s of sound in 60 ms packets
  assert.ok(a.length >= 33 && a.length <= 35, `${a.length} sound packets`);
  assert.ok(a.every((b) => Math.abs(b.secs - 0.06) < 1e-9));
  // pictures 40 ms apart, from the first one on
  v.forEach((b, i) => assert.ok(Math.abs(b.t - v[0].t - i * 0.04) < 0.0015, `picture ${i} at ${b.t}`));
  assert.ok(s.clusters.length >= 4, `${s.clusters.length} clusters`);
  // a recording read as it comes: never a block that is not whole, always a start of the full list
  for (let n = 0; n < webm.length; n += 499) {
    const p = scanWebm(webm.subarray(0, n));
    assert.ok(p.blocks.length <= s.blocks.length);
    p.blocks.forEach((b, i) => assert.equal(b.end, s.blocks[i].end));
    assert.ok(p.blocks.every((b) => b.end <= n));
  }
  assert.equal(lastTime(s, 'video'), v[49].t);
  assert.equal(firstTime(s, 'audio'), a[0].t);
  assert.equal(lastTime(scanWebm(webm.subarray(0, 10)), 'audio'), -Infinity);
});

// The sound's end to within this: the encoder here delays its sound by 6.5 ms (the
// recorder's Opus has no such delay), which the decoder takes off at its end.
const NEAR = 0.0075;

test('a cut recording runs from its start to its end to the millisecond, decodes, and keeps every picture in between', () => {
  const s = scanWebm(webm);
  const v0 = firstTime(s, 'video');
  const cases = [
    // [start, end]: the first picture held up to the second; ends inside a sound packet or on a picture
    [v0 + 0.02, v0 + 1.5],
    [v0, v0 + 1.23],
    [v0 + 0.5, v0 + 1.9],
  ];
  for (const [start, end] of cases) {
    const { frames, errors } = probe(cutWebm(webm, start, end));
    assert.equal(errors, '', `${start}–${end}`);
    const pics = frames.filter((f) => f[0] === 'video');
    const snd = frames.filter((f) => f[0] === 'audio');
    const t0 = pics[0][1];
    const len = Math.max(...snd.map((f) => f[1] + f[2])) - t0;
    assert.equal(t0, 0);
    assert.ok(Math.abs(len - (end - start)) < NEAR, `${start}–${end}: sound to ${len} s`);
    // every picture before the end: the earlier ones at the start
    const kept = s.blocks.filter((b) => s.tracks.get(b.track) === 'video' && b.t < end - 1e-6);
    assert.equal(pics.length, kept.length, `${start}–${end}: pictures`);
    assert.ok(pics.every((p) => p[1] - t0 < end - start), `${start}–${end}: a picture past the end`);
    assert.ok(snd.length > 0 && snd.every((f) => f[1] >= -NEAR), `${start}–${end}: sound before the start`);
  }
  // no cluster yet: the bytes as they are
  const head = webm.subarray(0, 40);
  assert.equal(cutWebm(head, 0, 1), head);
});

test('the sound lag never exceeds the gap between the pictures\' clip and its sounding packets', () => {
  const s = scanWebm(webm);
  const loud = s.blocks.filter((b) => s.tracks.get(b.track) === 'audio' && b.bytes > 10);
  const on = loud[0].t, off = loud[loud.length - 1].t + 0.06;
  // the tone from 0.42 s (plus the encoder's hangover after it)
  assert.ok(Math.abs(on - firstTime(s, 'video') - 0.42) < 0.07, `tone from ${on}`);
  for (const [start, end, most, want] of [
    [on - 0.2, off - 0.1, 1, 0.1],
    [on - 0.1, off - 0.3, 1, 0.1],
    [on - 0.3, off - 0.3, 0.25, 0.25],
    [on + 0.1, off - 0.3, 1, 0],
    [on - 0.3, off + 0.1, 1, 0],
  ]) assert.ok(Math.abs(soundLag(s, start, end, most) - want) < 1e-6, `${start}–${end}: ${soundLag(s, start, end, most)}`);
  // no sound that sounds: no lag
  const silent = { ...s, blocks: s.blocks.filter((b) => !loud.includes(b)) };
  assert.equal(soundLag(silent, 0, 1), 0);
  // moved by its lag, the tone lies inside the cut
  const start = on - 0.3, end = off - 0.2, lag = soundLag(s, start, end);
  assert.ok(Math.abs(lag - 0.2) < 1e-6);
  const { frames, tone } = probe(cutWebm(webm, start, end, lag));
  // the tone (0.42–1.2 s of the sound) moved by the clip's start and the lag
  // (the decoded samples begin at the first sound frame's time)
  const at = start - firstTime(s, 'audio') + lag, a0 = frames.find((f) => f[0] === 'audio')[1];
  const [on1, off1] = tone.map((x) => x + a0);
  assert.ok(Math.abs(on1 - (0.42 - at)) < NEAR && Math.abs(off1 - (1.2 - at)) < NEAR, `tone at ${on1}–${off1} s`);
  const snd = frames.filter((f) => f[0] === 'audio');
  const sEnd = snd[snd.length - 1][1] + snd[snd.length - 1][2];
  assert.ok(Math.abs(sEnd - (end - start)) < NEAR, `sound to ${sEnd} s of ${end - start}`);
});

test('the recording\'s time 0 on the clock is found from its pictures, also when the recorder dropped drawn pictures', () => {
  // drawing times (clock seconds) and the recording's pictures after its first
  const steady = Array.from({ length: 60 }, (_, k) => 10 + k / 60);
  const busy = [10, 10.62, 11.03, 11.1, 11.26, 11.4, 11.52, 11.55, 11.63, 11.67, 11.82, 11.9];
  const cases = [
    // every other picture of a steady 60/s drawing: the earliest fitting offset
    { what: 'steady', drawn: steady, vt: steady.filter((_, k) => k % 2 === 0).map((a) => a - 9.7), zero: 9.7 },
    // the first drawn picture never reached the recording
    { what: 'first dropped', drawn: busy, vt: busy.slice(1).map((a) => a - 9.7), zero: 9.7 },
    // the recording's pictures come a little unevenly after their drawing
    { what: 'uneven', drawn: busy, vt: busy.slice(2).map((a, k) => a - 9.7 + [0.01, -0.008, 0.012][k % 3]), zero: 9.7 },
  ];
  for (const c of cases) {
    const z = recordZero(c.vt, c.drawn);
    assert.ok(Math.abs(z - c.zero) < 0.015, `${c.what}: ${z}`);
  }
  // an offset outside the time between the start asked for and reported is taken only when nothing fits inside
  const vt = busy.slice(1).map((a) => a - 9.7);
  assert.ok(Math.abs(recordZero(vt, busy, 9.6, 9.9) - 9.7) < 0.015);
  assert.ok(Math.abs(recordZero(vt, busy, 20, 21) - 9.7) < 0.015);
  assert.equal(recordZero([], busy), null);
});
