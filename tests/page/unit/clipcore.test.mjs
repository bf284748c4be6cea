import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isPhotoFile, isVideoFile, isAccepted, samplePositions, thumbIndex, thumbFit, importSummary,
  selectionAfterRemoval, moveInList, videoMetaProblem, workingHtml, createUrlKeeper,
} from '../../../page/src/core/clipcore.js';

test('accept rules: photo wins, MIME type or extension, any letter case', () => {
  const cases = [
    // name, type, photo, video, accepted
    ['a.JPG', '', true, false, true],
    ['a.jpeg', '', true, false, true],
    ['a.HEIC', '', true, false, true],
    ['a.heif', '', true, false, true],
    ['a.avif', '', true, false, true],
    ['a.bmp', '', true, false, true],
    ['a.gif', '', true, false, true],
    ['a.png', '', true, false, true],
    ['a.webp', '', true, false, true],
    ['clip.MOV', '', false, true, true],
    ['clip.mp4', '', false, true, true],
    ['clip.m4v', '', false, true, true],
    ['clip.webm', '', false, true, true],
    ['clip.mkv', '', false, true, true],
    ['noext', 'video/x-foo', false, true, true],
    ['noext', 'image/x-foo', true, false, true],
    ['clip.mp4', 'image/png', true, true, true], // passes both rows: read as a photo
    ['pic.jpg', 'video/mp4', true, true, true],
    ['song.mp3', 'audio/mpeg', false, false, false],
    ['doc.pdf', 'application/pdf', false, false, false],
    ['mp4', '', false, false, false], // no dot: not an extension
    ['x.jpg.txt', 'text/plain', false, false, false],
    ['', '', false, false, false],
  ];
  for (const [name, type, photo, video, acc] of cases) {
    const f = { name, type };
    assert.equal(isPhotoFile(f), photo, `photo ${name} ${type}`);
    assert.equal(isVideoFile(f), video, `video ${name} ${type}`);
    assert.equal(isAccepted(f), acc, `accepted ${name} ${type}`);
  }
});

test('sample positions: 3 up to 2 s, 8 above, capped 0.05 s before the end', () => {
  const near = (a, b) => assert.ok(a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) < 1e-9), `${a} vs ${b}`);
  near(samplePositions(2), [1 / 3, 1, 5 / 3]);
  near(samplePositions(0.2), [0.2 / 6, 0.1, 0.15]);
  near(samplePositions(2.1), [1, 3, 5, 7, 9, 11, 13, 15].map((k) => (2.1 * k) / 16));
  near(samplePositions(16), [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5].map((x) => x * 2));
  near(samplePositions(0.04), [0, 0, 0]); // shorter than the margin: never a negative time
  assert.equal(thumbIndex(8), 4); // 9/16 of the clip
  assert.equal(thumbIndex(3), 1); // the middle
});

test('thumbnail fit keeps the picture whole and centred', () => {
  const r = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v * 1000) / 1000]));
  assert.deepEqual(r(thumbFit(1920, 1080)), r({ x: (264 - (148 * 16) / 9) / 2, y: 0, w: (148 * 16) / 9, h: 148 })); // a hair narrower than the thumb
  assert.deepEqual(r(thumbFit(1080, 1920)), r({ x: (264 - 148 * 0.5625) / 2, y: 0, w: 148 * 0.5625, h: 148 }));
  assert.deepEqual(r(thumbFit(2000, 500)), r({ x: 0, y: 41, w: 264, h: 66 }));
  assert.deepEqual(r(thumbFit(264, 148)), r({ x: 0, y: 0, w: 264, h: 148 }));
});

test('import summary texts', () => {
  const cases = [
    [{ videos: 2, photos: 1, slog: 1 }, '2 Videos und 1 Foto bereit. 1× S-Log3 erkannt und umgewandelt.'],
    [{ videos: 3, photos: 1 }, '3 Videos und 1 Foto bereit.'],
    [{ videos: 1, photos: 0 }, '1 Video bereit.'],
    [{ videos: 0, photos: 2 }, '2 Fotos bereit.'],
    [{ videos: 0, photos: 0, failed: 1 }, ' bereit. 1 Datei konnte der Browser nicht öffnen (HEIC/RAW bitte als JPG).'],
    [{ videos: 1, photos: 0, failed: 2 }, '1 Video bereit. 2 Dateien konnte der Browser nicht öffnen (HEIC/RAW bitte als JPG).'],
    [{ videos: 0, photos: 0 }, ' bereit.'],
  ];
  for (const [args, want] of cases) assert.equal(importSummary(args), want);
  assert.equal(workingHtml(2, 5), '<span class="spin"></span>Lade 2 von 5 und analysiere …');
});

test('video metadata that cannot be analysed is named', () => {
  assert.equal(videoMetaProblem(3, 1920, 1080), null);
  assert.equal(videoMetaProblem(0.1, 2, 2), null);
  for (const [d, w, h] of [[Infinity, 640, 360], [NaN, 640, 360], [5, 0, 0], [5, 640, 0]]) {
    assert.equal(typeof videoMetaProblem(d, w, h), 'string', `${d} ${w}x${h}`);
  }
});

test('selection after a removal', () => {
  // i removed, c selected before, len after → new selection
  const cases = [
    [2, 2, 2, 1], // A B [C]: removing C selects B
    [0, 2, 2, 1], // removing A keeps C, now at 1
    [1, 2, 2, 1], // removing B keeps C
    [0, 0, 2, 0], // [A] B C: removing A selects B at 0
    [2, 1, 2, 1], // A [B] C: removing C leaves B
    [1, -1, 2, -1], // nothing selected stays so
    [0, 0, 0, -1], // last clip gone
  ];
  for (const [i, c, len, want] of cases) assert.equal(selectionAfterRemoval(i, c, len), want, `${i} ${c} ${len}`);
});

test('move: the clip takes the drop index, the selection follows, bad indices are ignored', () => {
  const cases = [
    // from, to, cur, list after, cur after (null: ignored)
    [0, 2, 1, 'BCA', 0],
    [2, 0, 1, 'CAB', 2],
    [1, 1, 1, 'ABC', null],
    [0, 1, -1, 'BAC', -1],
    [0, 2, 0, 'BCA', 2],
    [3, 0, 1, 'ABC', null],
    [0, 3, 1, 'ABC', null],
    [-1, 0, 1, 'ABC', null],
    [0, -1, 1, 'ABC', null],
    [0.5, 1, 1, 'ABC', null],
    [NaN, 1, 1, 'ABC', null],
  ];
  for (const [from, to, cur, after, want] of cases) {
    const list = [...'ABC'];
    assert.equal(moveInList(list, from, to, cur), want, `${from}→${to}`);
    assert.equal(list.join(''), after, `${from}→${to}`);
  }
});

test('clip URLs: released once the clip is out of the list and nothing holds it', () => {
  const revoked = [];
  const k = createUrlKeeper((u) => revoked.push(u));
  const a = { url: 'blob:a' }, b = { url: 'blob:b' }, photo = { url: null };
  k.retire(a);
  assert.deepEqual(revoked, ['blob:a']);
  assert.equal(a.url, null);
  k.hold(b); k.hold(b);
  k.retire(b);
  assert.deepEqual(revoked, ['blob:a'], 'held by two jobs: stays valid');
  k.drop(b);
  assert.equal(b.url, 'blob:b');
  k.drop(b);
  assert.deepEqual(revoked, ['blob:a', 'blob:b']);
  const c = { url: 'blob:c' };
  k.hold(c); k.drop(c);
  assert.equal(c.url, 'blob:c', 'a clip still in the list keeps its URL');
  k.retire(photo);
  k.retire(a);
  assert.deepEqual(revoked, ['blob:a', 'blob:b'], 'no URL, or already released: nothing');
});
