// Media fixtures for the clip tests, made once per process with Debian's ffmpeg.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, statSync, openSync, writeSync, ftruncateSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';

export const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
export const pattern = (w, h, secs) => ['-f', 'lavfi', '-i', `testsrc2=size=${w}x${h}:rate=25:duration=${secs}`];
export const tone = (secs) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${secs}`];
export const H264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac'];

/** The header of a 'free' box of len bytes, with a 64-bit size. */
export function freeBoxHeader(len) {
  const b = Buffer.alloc(16);
  b.writeUInt32BE(1, 0);
  b.write('free', 4, 'latin1');
  b.writeBigUInt64BE(BigInt(len), 8);
  return b;
}

/**
 * Grows a movie file in place to size bytes with a trailing 'free' box. The file is
 * sparse: nothing is written for the box's body, so it costs no disk space.
 */
export function growSparse(file, size) {
  const at = statSync(file).size;
  const fd = openSync(file, 'r+');
  writeSync(fd, freeBoxHeader(size - at), 0, 16, at);
  ftruncateSync(fd, size);
  closeSync(fd);
}

/** Puts an Exif block with the given orientation tag right after a JPEG's start marker. */
export function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([
    0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, // big-endian header, first IFD at 8
    0x00, 0x01, // one entry
    0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation, 0x00, 0x00, // Orientation, SHORT
    0x00, 0x00, 0x00, 0x00, // no next IFD
  ]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]);
}

let made = null;

/**
 * Paths of the fixtures: webm (VP9/Opus 320×180), mp4 (H.264/AAC 320×180),
 * mov (H.264/AAC 216×384), rotated (320×180 stored, turned a quarter), endless
 * (WebM written as a live stream: no duration), sound (AAC only, no picture),
 * jpeg (320×180 stored, orientation 6), png, and random bytes as .mp4 and .heic.
 */
export function fixtures() {
  if (made) return made;
  const dir = mkdtempSync(join(tmpdir(), 'qrn-clips-'));
  const p = (n) => join(dir, n);
  ff(...pattern(320, 180, 3), ...tone(3), '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '300k', '-c:a', 'libopus', p('clip.webm'));
  ff(...pattern(320, 180, 3), ...tone(3), ...H264, p('clip.mp4'));
  ff(...pattern(216, 384, 3), ...tone(3), ...H264, p('clip.mov'));
  ff('-i', p('clip.mp4'), '-c', 'copy', '-metadata:s:v:0', 'rotate=90', p('rotated.mp4'));
  ff(...pattern(320, 180, 2), '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-f', 'webm', '-live', '1', p('endless.webm'));
  ff(...tone(2), '-c:a', 'aac', p('sound.mp4'));
  ff(...pattern(320, 180, 1), '-frames:v', '1', p('plain.jpg'));
  writeFileSync(p('photo.jpg'), withOrientation(readFileSync(p('plain.jpg')), 6));
  ff(...pattern(200, 200, 1), '-frames:v', '1', p('square.png'));
  writeFileSync(p('random.mp4'), randomBytes(4096));
  writeFileSync(p('random.heic'), randomBytes(4096));
  made = {
    dir,
    webm: p('clip.webm'), mp4: p('clip.mp4'), mov: p('clip.mov'), rotated: p('rotated.mp4'),
    endless: p('endless.webm'), sound: p('sound.mp4'), jpeg: p('photo.jpg'), png: p('square.png'),
    randomMp4: p('random.mp4'), randomHeic: p('random.heic'),
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
  return made;
}
