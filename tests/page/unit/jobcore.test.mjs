import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  jobLabel, jobSummary, reducedNote, rowStatus, barWidth, progPercent, jobUnits, unitFrac, finalStatus, exportButtons,
  pickRecType, fallbackPicks, photoSize, useJobFolders, fileName, jobName, queuedText, workingHtml, REC_TYPES, ST, JPGQ, mutedNotes,
} from '../../../page/src/export/jobcore.js';

const video = (dur, look = 'clean') => ({ c: { kind: 'video', dur }, s: { look } });
const photo = (look = 'clean') => ({ c: { kind: 'photo', dur: 0 }, s: { look } });

test('job labels: counts, mode and look', () => {
  const cases = [
    [[video(3), video(3), video(3), photo()], 'single', '3 Videos + 1 Foto · Einzeln · Clean'],
    [[video(3), video(3), video(3), photo()], 'join', '3 Videos + 1 Foto · Als ein Clip · Clean'],
    // one video in join mode is not joined
    [[photo(), photo(), video(2)], 'join', '1 Video + 2 Fotos · Einzeln · Clean'],
    [[photo('film')], 'single', '1 Foto · Einzeln · Film'],
    [[video(1, 'film'), video(1, 'bw')], 'single', '2 Videos · Einzeln · gemischte Looks'],
    // an unknown look id maps to the first row
    [[video(1, 'gone'), video(1, 'none')], 'join', '2 Videos · Als ein Clip · Original'],
  ];
  for (const [items, mode, want] of cases) assert.equal(jobLabel({ items, mode }), want);
});

test('job summaries and names', () => {
  assert.equal(jobSummary(1, 65), '1 Datei in 1:05 min');
  assert.equal(jobSummary(3, 66.6, 'Ton als Opus'), '3 Dateien in 1:07 min · Ton als Opus');
  assert.equal(jobSummary(0, 0.2), '0 Dateien in 0:00 min');
  assert.equal(jobSummary(2, 12, `Ton als Opus · ${reducedNote('01.jpg', 6651, 4988)}`),
    '2 Dateien in 0:12 min · Ton als Opus · 01.jpg verkleinert auf 6651×4988');
  assert.equal(jobName(7), 'Job 07');
  assert.equal(jobName(123), 'Job 123');
  assert.equal(fileName(0, 'jpg'), '01.jpg');
  assert.equal(fileName(2, 'webm'), '03.webm');
  assert.equal(queuedText(3), 'Job 03 ist in der Warteschlange. Du kannst weiter Clips ändern und mehr Jobs dazulegen.');
  assert.equal(workingHtml(12), '<span class="spin"></span>Rendert Job 12 … du kannst jederzeit stoppen.');
  assert.deepEqual(JPGQ, { max: 0.96, high: 0.92, small: 0.82 });
});

test('row status texts and bar widths never show NaN or more than 100 %', () => {
  const cases = [
    [{ status: 'run', prog: 0.424 }, 'Rendert 42 %', 42.4],
    [{ status: 'run', prog: NaN }, 'Rendert 0 %', 0],
    [{ status: 'run', prog: 1.7 }, 'Rendert 100 %', 100],
    [{ status: 'run', prog: -1 }, 'Rendert 0 %', 0],
    [{ status: 'run', prog: Infinity }, 'Rendert 0 %', 0],
    [{ status: 'error', prog: 0.3, msg: 'kaputt' }, 'Fehler: kaputt', 30],
    [{ status: 'done', prog: 0.5, msg: '1 Datei in 0:04 min' }, 'Fertig · 1 Datei in 0:04 min', 100],
    [{ status: 'done', prog: 1, msg: '' }, 'Fertig', 100],
    [{ status: 'wait', prog: 0 }, 'Wartet', 0],
    [{ status: 'stopped', prog: 0.5 }, 'Gestoppt', 50],
    // files handed to the downloads are named however the job ended
    [{ status: 'done', prog: 1, msg: '2 Dateien in 0:04 min', dl: 1 }, 'Fertig · 2 Dateien in 0:04 min · 1 Datei im Download-Ordner', 100],
    [{ status: 'stopped', prog: 0.5, dl: 2 }, 'Gestoppt · 2 Dateien im Download-Ordner', 50],
    [{ status: 'error', prog: 0.5, msg: 'kaputt', dl: 1 }, 'Fehler: kaputt · 1 Datei im Download-Ordner', 50],
    [{ status: 'wait', prog: 0, dl: 1 }, 'Wartet', 0],
    [{ status: 'run', prog: 0.5, dl: 1 }, 'Rendert 50 %', 50],
  ];
  for (const [j, text, w] of cases) {
    assert.equal(rowStatus(j), text, JSON.stringify(j));
    assert.equal(barWidth(j), w, JSON.stringify(j));
  }
  assert.deepEqual(Object.keys(ST), ['wait', 'run', 'done', 'stopped', 'error']);
  assert.equal(progPercent(0.005), 1);
});

test('progress units: a photo and a 9 s video, the photo is a tenth', () => {
  const total = jobUnits([photo(), video(9)]);
  assert.equal(total, 10);
  assert.equal(unitFrac(1, total), 0.1);
  // a video of unknown length adds nothing; a job of no units is finished at once
  assert.equal(jobUnits([video(NaN), video(Infinity), video(-2)]), 0);
  assert.equal(unitFrac(0, 0), 1);
  assert.equal(unitFrac(12, 10), 1);
  assert.equal(unitFrac(NaN, 10), 0);
});

test('final status texts', () => {
  const cases = [
    [{ stopped: true, waiting: 2, errors: true }, 'Gestoppt. Mit ↻ startest du den Job neu, 2 Jobs warten noch.', 'err'],
    [{ stopped: true, waiting: 1 }, 'Gestoppt. Mit ↻ startest du den Job neu, 1 Job wartet noch.', 'err'],
    [{ stopped: true, waiting: 0 }, 'Gestoppt. Mit ↻ startest du den Job neu.', 'err'],
    [{ errors: true, done: 3, folder: true, toFolder: 3 }, 'Ein Job hatte einen Fehler. Details stehen in der Warteschlange.', 'err'],
    [{ done: 2, folder: true, toFolder: 5 }, 'Fertig: 2 Jobs gerendert in den gewählten Ordner.', 'done'],
    [{ done: 1, folder: true, mac: true, toFolder: 1 }, 'Fertig: 1 Job gerendert – der Ordner ist im Finder geöffnet.', 'done'],
    // files that went to the downloads are not claimed for the folder
    [{ done: 1, folder: true, toFolder: 0, toDownloads: 2 }, 'Fertig: 1 Job gerendert in den Download-Ordner.', 'done'],
    [{ done: 2, folder: true, toFolder: 3, toDownloads: 1 }, 'Fertig: 2 Jobs gerendert in den gewählten Ordner, 1 Datei in den Download-Ordner.', 'done'],
    [{ done: 1, folder: false, toDownloads: 3 }, 'Fertig: 1 Job gerendert in den Download-Ordner.', 'done'],
    [{ done: 0, folder: false }, 'Fertig: 0 Jobs gerendert.', 'done'],
    // files exported without their sound are named, with the reason
    [{ done: 1, folder: true, toFolder: 2, muted: ['03.mp4 ohne Ton: Tonformat wird nicht unterstützt'] },
      'Fertig: 1 Job gerendert in den gewählten Ordner. 03.mp4 ohne Ton: Tonformat wird nicht unterstützt.', 'done'],
    [{ done: 1, folder: false, toDownloads: 1, muted: ['a', 'b'] }, 'Fertig: 1 Job gerendert in den Download-Ordner. a · b.', 'done'],
    // a render that stopped or failed still says where its downloads went
    [{ stopped: true, waiting: 1, folder: true, toFolder: 1, toDownloads: 2 }, 'Gestoppt. Mit ↻ startest du den Job neu, 1 Job wartet noch. 2 Dateien liegen im Download-Ordner.', 'err'],
    [{ errors: true, done: 1, toDownloads: 1 }, 'Ein Job hatte einen Fehler. Details stehen in der Warteschlange. 1 Datei liegt im Download-Ordner.', 'err'],
  ];
  for (const [arg, text, cls] of cases) assert.deepEqual(finalStatus(arg), { text, cls }, JSON.stringify(arg));
});

test('notes of files exported without their sound', () => {
  const why = 'Tonformat wird nicht unterstützt';
  assert.deepEqual(mutedNotes('03.mp4', [{ name: 'x.mov', why }]), [`03.mp4 ohne Ton: ${why}`]);
  assert.deepEqual(mutedNotes('Komplett.mp4', [{ name: 'x.mov', why }, { name: 'y.mp4', why }], true),
    [`Komplett.mp4: „x.mov“ ohne Ton: ${why}`, `Komplett.mp4: „y.mp4“ ohne Ton: ${why}`]);
  assert.deepEqual(mutedNotes('01.mp4', []), []);
});

test('export buttons', () => {
  const cases = [
    // clips, waiting, rendering, picking, importing → add disabled, export disabled, export hidden, stop hidden, label
    [0, 0, false, false, false, [true, true, false, true, 'Rendern']],
    [2, 0, false, false, false, [false, false, false, true, 'Rendern']],
    [0, 3, false, false, false, [true, false, false, true, 'Alle rendern (3)']],
    [2, 1, false, false, true, [true, true, false, true, 'Alle rendern (1)']],
    [2, 1, false, true, false, [false, true, false, true, 'Alle rendern (1)']], // folder choice open
    [2, 1, true, false, false, [false, true, true, false, 'Alle rendern (1)']],
  ];
  for (const [clips, waiting, rendering, picking, importing, want] of cases) {
    const b = exportButtons({ clips, waiting, rendering, picking, importing });
    assert.deepEqual([b.addDisabled, b.exportDisabled, b.exportHidden, b.stopHidden, b.label], want);
  }
});

test('recording type: the first supported one, its extension and bare type', () => {
  const only = (...ok) => (t) => ok.includes(t);
  assert.deepEqual(pickRecType(() => true), { type: REC_TYPES[0], ext: 'mp4', blobType: 'video/mp4' });
  assert.deepEqual(pickRecType(only('video/mp4', 'video/webm')), { type: 'video/mp4', ext: 'mp4', blobType: 'video/mp4' });
  assert.deepEqual(pickRecType(only('video/webm;codecs=vp9,opus', 'video/webm')), { type: 'video/webm;codecs=vp9,opus', ext: 'webm', blobType: 'video/webm' });
  assert.deepEqual(pickRecType(only('video/webm')), { type: 'video/webm', ext: 'webm', blobType: 'video/webm' });
  assert.equal(pickRecType(() => false), null);
  // a support question that throws counts as no
  assert.deepEqual(pickRecType((t) => { if (t.includes('mp4')) throw new Error('x'); return true; }).ext, 'webm');
});

test('photo size: limit, drawing buffer, never enlarged', () => {
  assert.deepEqual(photoSize(4000, 3000, 8192), { w: 4000, h: 3000 });
  assert.deepEqual(photoSize(10000, 5000, 8192), { w: 8192, h: 4096 });
  assert.deepEqual(photoSize(3000, 6000, 4096), { w: 2048, h: 4096 });
  // the GPU gave a smaller drawing buffer than asked for
  assert.deepEqual(photoSize(8000, 4000, 8192, 4096, 4096), { w: 4096, h: 2048 });
  assert.deepEqual(photoSize(3000, 3000, 8192, 4096, 1000), { w: 1000, h: 1000 });
});

test('job folders only with a folder and more than one job', () => {
  assert.equal(useJobFolders({}, 2), true);
  assert.equal(useJobFolders({}, 1), false);
  assert.equal(useJobFolders(null, 3), false);
});

test('which videos take the real-time fallback', () => {
  const cases = [
    // [probe ok flags, fast export there, joined] → fallback flags
    [[true, false, true], true, false, [false, true, false]],
    [[true, false, true], true, true, [true, true, true]],
    [[true, true], true, true, [false, false]],
    [[true, true], false, false, [true, true]],
    [[false], true, false, [true]],
    [[], true, false, []],
  ];
  for (const [oks, fast, joined, want] of cases) assert.deepEqual(fallbackPicks(oks, fast, joined), want, JSON.stringify([oks, fast, joined]));
});
