// Taking the sound track out of movie files piece by piece: the result must decode to
// exactly the sound of the original (checked with ffmpeg), and hold nothing else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { soundTrackMp4, soundTrackInfo } from '../../../page/src/audio/mp4sound.js';
import { freeBoxHeader } from '../e2e/media.mjs';

let dir;
const p = (n) => join(dir, n);
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a], { stdio: ['ignore', 'ignore', 'pipe'] });
const picture = (s) => ['-f', 'lavfi', '-i', `testsrc2=size=160x90:rate=25:duration=${s}`];
const sound = (s, f = 440) => ['-f', 'lavfi', '-i', `sine=frequency=${f}:sample_rate=48000:duration=${s}`];
const X264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
/** The first sound track of a file as raw 16-bit samples, decoded by ffmpeg. */
const pcm = (file) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-f', 's16le', '-'], { maxBuffer: 1 << 28 });
/** Bytes of the first sound track's packets. */
const soundBytes = (file) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'packet=size', '-of', 'csv=p=0', file], { encoding: 'utf8' })
  .split(/[^0-9]+/).reduce((a, b) => a + Number(b || 0), 0);
const streams = (file) => execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split('\n');

/** Reads through a byte-range reader that also counts what it read. */
function reader(buf) {
  const r = async (a, b) => {
    r.bytes += b - a;
    r.calls++;
    return new Uint8Array(buf.buffer, buf.byteOffset + a, b - a).slice();
  };
  r.bytes = 0;
  r.calls = 0;
  return r;
}

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-mp4sound-'));
  ff(...picture(4), ...sound(4), ...X264, '-c:a', 'aac', p('moov-at-end.mp4'));
  ff(...picture(4), ...sound(4), ...X264, '-c:a', 'aac', '-movflags', '+faststart', p('faststart.mp4'));
  ff(...picture(3), ...sound(3), ...X264, '-c:a', 'pcm_s16le', p('pcm.mov'));
  ff(...picture(3), ...sound(3), ...X264, '-c:a', 'aac', p('aac.mov'));
  // Older QuickTime writers count uncompressed sound as one byte per sample frame.
  const mov = readFileSync(p('pcm.mov'));
  for (let i = mov.indexOf('stsz'); i >= 0; i = mov.indexOf('stsz', i + 1)) {
    if (mov.readUInt32BE(i + 8) === 2) mov.writeUInt32BE(1, i + 8);
  }
  writeFileSync(p('pcm-bytecount.mov'), mov);
  ff(...picture(3), ...sound(3), '-map', '0:v', '-map', '1:a', '-map', '1:a', ...X264, '-c:a:0', 'aac', '-c:a:1', 'libopus', p('two.mp4'));
  ff(...picture(2), ...X264, p('mute.mp4'));
  ff(...picture(2), ...sound(2), ...X264, '-c:a', 'aac', '-movflags', '+frag_keyframe+empty_moov', p('fragmented.mp4'));
  ff(...picture(2), ...sound(2), '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-c:a', 'libopus', p('clip.webm'));
  // Sound, or picture, started late by an empty edit.
  ff(...picture(3), '-itsoffset', '0.5', ...sound(3), ...X264, '-c:a', 'aac', p('late-sound.mp4'));
  ff('-itsoffset', '0.5', ...picture(3), ...sound(3), ...X264, '-c:a', 'aac', p('late-picture.mp4'));
});
after(() => dir && rmSync(dir, { recursive: true, force: true }));

test('the sound track alone, bit for bit the same sound, for MP4 and QuickTime', async () => {
  for (const [name, secs] of [['moov-at-end.mp4', 4], ['faststart.mp4', 4], ['pcm.mov', 3], ['pcm-bytecount.mov', 3], ['aac.mov', 3], ['two.mp4', 3]]) {
    const src = readFileSync(p(name));
    const read = reader(src);
    const r = await soundTrackMp4(read, src.length);
    assert.ok(r && r.bytes instanceof Uint8Array, name);
    writeFileSync(p(`out-${name}.mp4`), r.bytes);
    assert.deepEqual(streams(p(`out-${name}.mp4`)), ['audio'], `${name}: only the sound is left`);
    assert.ok(pcm(p(`out-${name}.mp4`)).equals(pcm(p(name))), `${name}: same sound`);
    assert.ok(Math.abs(r.seconds - secs) < 0.1, `${name}: ${r.seconds} s`);
    // Only the sound and the tables are read and kept; the picture stays where it is.
    const payload = soundBytes(p(name));
    assert.ok(r.bytes.length - payload < 16384, `${name}: kept ${r.bytes.length} for ${payload} bytes of sound`);
    assert.ok(read.bytes - payload < 65536, `${name}: read ${read.bytes} for ${payload} bytes of sound`);
  }
});

test('no sound track gives null; what cannot be taken apart gives undefined', async () => {
  const cases = [
    ['mute.mp4', null],
    ['fragmented.mp4', undefined],
    ['clip.webm', undefined],
  ];
  for (const [name, want] of cases) {
    const src = readFileSync(p(name));
    assert.equal(await soundTrackMp4(reader(src), src.length), want, name);
  }
  const src = readFileSync(p('faststart.mp4'));
  const damaged = [
    ['random bytes', Buffer.alloc(5000, 0x5a)],
    ['cut inside the movie box', src.subarray(0, 200)],
    ['a box longer than the file', Buffer.concat([Buffer.from([0, 0, 0x10, 0, 0x66, 0x74, 0x79, 0x70]), Buffer.alloc(100)])],
    ['empty', Buffer.alloc(0)],
  ];
  for (const [name, buf] of damaged) assert.equal(await soundTrackMp4(reader(buf), buf.length), undefined, name);
});

test('a 64-bit box size and sound far into a large file', async () => {
  // The movie at the front, then a box with a 64-bit size: the file is 5 GiB but for
  // a few kilobytes never read; the reader holds only the real bytes.
  const src = readFileSync(p('faststart.mp4'));
  const huge = 5 * 2 ** 30;
  const head = Buffer.concat([src, freeBoxHeader(huge - src.length)]);
  const read = async (a, b) => {
    if (b > head.length) throw new Error(`read beyond the real bytes: ${a}–${b}`);
    return new Uint8Array(head.subarray(a, b));
  };
  const r = await soundTrackMp4(read, huge);
  writeFileSync(p('out-huge.mp4'), r.bytes);
  assert.ok(pcm(p('out-huge.mp4')).equals(pcm(p('faststart.mp4'))));
});

test('how late its edit list starts the sound, also in the sound track taken out of a large file', async () => {
  /** Where ffmpeg starts the file's sound, in seconds. */
  const start = (file) => Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=start_time', '-of', 'csv=p=0', file], { encoding: 'utf8' }));
  // [file, how late the sound starts, seconds presented]
  const cases = [['faststart.mp4', 0, 4], ['late-sound.mp4', start(p('late-sound.mp4')), 3], ['late-picture.mp4', 0, 3]];
  assert.ok(cases[1][1] > 0.45, `ffmpeg starts the sound at ${cases[1][1]} s`);
  for (const [name, delay, secs] of cases) {
    const src = readFileSync(p(name));
    const info = await soundTrackInfo(reader(src), src.length);
    assert.ok(Math.abs(info.delay - delay) < 0.001 && Math.abs(info.seconds - secs) < 0.1, `${name}: ${JSON.stringify(info)}`);
    const alone = (await soundTrackMp4(reader(src), src.length)).bytes;
    assert.deepEqual(await soundTrackInfo(reader(alone), alone.length), info, `${name}: the sound track alone`);
  }
});
