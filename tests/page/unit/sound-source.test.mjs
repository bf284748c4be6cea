// Where a clip's sound is read from, and the German failures instead of silence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { soundSource, readFailedText, tooLargeText, tooLongText } from '../../../page/src/audio/source.js';

let dir;
const p = (n) => join(dir, n);
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a], { stdio: ['ignore', 'ignore', 'pipe'] });
const picture = ['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25:duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
const pcm = (file) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-f', 's16le', '-']);
const fileOf = (n, type = 'video/mp4') => new File([readFileSync(p(n))], n, { type });
/** A File whose reads fail, as when the file on disk went away. */
const gone = (name, size) => ({ name, size, arrayBuffer: () => Promise.reject(new DOMException('gone', 'NotReadableError')),
  slice: () => ({ arrayBuffer: () => Promise.reject(new DOMException('gone', 'NotReadableError')) }) });

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-source-'));
  ff('-f', 'lavfi', '-i', 'sine=duration=2', ...picture, '-c:a', 'aac', '-shortest', p('tone.mp4'));
  ff(...picture, p('mute.mp4'));
  ff('-f', 'lavfi', '-i', 'sine=duration=1', '-c:a', 'libopus', p('tone.webm'));
  // The same movie with its sound track claiming four hours (the media header's duration).
  const long = readFileSync(p('tone.mp4'));
  const mdhds = [];
  for (let i = long.indexOf('mdhd'); i >= 0; i = long.indexOf('mdhd', i + 1)) mdhds.push(i);
  const hdlrSoun = long.indexOf('soun');
  const m = mdhds.filter((i) => i < hdlrSoun).at(-1); // the sound track's media header
  long.writeUInt32BE(long.readUInt32BE(m + 16) * 4 * 3600, m + 20);
  writeFileSync(p('long.mp4'), long);
});
after(() => dir && rmSync(dir, { recursive: true, force: true }));

test('small files are read whole; large movie files give up their sound track only', async () => {
  const whole = await soundSource(fileOf('tone.mp4'));
  assert.deepEqual(new Uint8Array(whole), new Uint8Array(readFileSync(p('tone.mp4'))));
  // Any file above the limit: here a limit of 1000 bytes stands for the real one.
  const track = await soundSource(fileOf('tone.mp4'), 1000);
  assert.ok(track.byteLength < readFileSync(p('tone.mp4')).length / 2);
  writeFileSync(p('track.mp4'), new Uint8Array(track));
  assert.ok(pcm(p('track.mp4')).equals(pcm(p('tone.mp4'))));
  assert.equal(await soundSource(fileOf('mute.mp4'), 1000), null, 'a movie without sound');
  // Not a movie file: read whole when the web view can.
  const webm = await soundSource(fileOf('tone.webm', 'video/webm'), 1000);
  assert.equal(webm.byteLength, readFileSync(p('tone.webm')).length);
});

test('sound that is there but cannot be read fails with a German message', async () => {
  const cases = [
    ['a small file gone', gone('a.mp4', 5000), readFailedText('a.mp4')],
    ['a large file gone', gone('b.mp4', 2 ** 31), readFailedText('b.mp4')],
    ['a large file of another kind that cannot be read whole', {
      ...gone('c.webm', 2 ** 31),
      slice: (a, b) => new Blob([readFileSync(p('tone.webm'))]).slice(a, b),
    }, tooLargeText('c.webm')],
    ['a large movie with four hours of sound', fileOf('long.mp4'), tooLongText('long.mp4', 4 * 3600), 1000],
  ];
  const err = console.error;
  console.error = () => {};
  try {
    for (const [name, file, text, limit] of cases) {
      await assert.rejects(soundSource(file, limit), (e) => e.message === text, name);
    }
  } finally {
    console.error = err;
  }
  assert.equal(tooLongText('x.mov', 4 * 3600), 'Der Ton von „x.mov“ ist zu lang für den Export: 240 Minuten, höchstens 180.');
});
