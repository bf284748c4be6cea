import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  media, openRenderStudio, importFiles, renderNow, renderEnded, statusLine, rows, readOut, makeFolders, clearOut,
  mp4Info, ffCount, jpegPixel,
} from './export-kit.mjs';

let m;
before(() => { m = media(); });
after(() => m?.cleanup());

const LOOK_CARD = (id) => `#looks > :nth-child(${['none', 'clean', 'orangeteal', 'film', 'neon', 'bleach', 'matte', 'golden', 'nordic', 'vintage', 'bw'].indexOf(id) + 1})`;
const selectClip = (page, k) => page.click(`#clips .clip:nth-child(${k + 1})`);
const grey = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) <= 6;
const reddish = ([r, g, b]) => r > g + 60 && r > b + 60;

test('render with an empty queue: one job of every clip straight into the folder, photos upright, videos as clips', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.photo, m.red, m.a, m.b]);
    await selectClip(page, 1);
    await page.click(LOOK_CARD('bw'));
    assert.equal(await page.textContent('#exportLabel'), 'Rendern');
    await renderNow(page);

    assert.deepEqual(await statusLine(page), { text: 'Fertig: 1 Job gerendert in den gewählten Ordner.', cls: 'st done' });
    const [r] = await rows(page);
    assert.equal(r.name, 'Job 01');
    assert.equal(r.label, '2 Videos + 2 Fotos · Einzeln · gemischte Looks');
    assert.match(r.text, /^Fertig · 4 Dateien in 0:\d\d min( · Ton als Opus)?$/);
    assert.equal(r.bar, '100%');
    assert.deepEqual(r.acts, ['↻|Neu starten|Job neu starten', '×|Aus der Warteschlange entfernen|Job entfernen']);
    assert.equal(await page.$eval('#prog', (e) => e.style.width), '100%');

    const out = await readOut(page);
    assert.deepEqual(Object.keys(out), ['01.jpg', '02.jpg', '03.mp4', '04.mp4']);
    // the photo stored turned a quarter comes out upright at its own size
    assert.deepEqual(jpegPixel(out['01.jpg'], 0, 0).w, 180);
    assert.deepEqual(jpegPixel(out['01.jpg'], 0, 0).h, 320);
    const red = jpegPixel(out['02.jpg'], 32, 24);
    assert.deepEqual([red.w, red.h], [64, 48]);
    assert.ok(grey(red.rgb), `black and white look: ${red.rgb}`);
    const a = mp4Info(out['03.mp4']);
    assert.deepEqual([a.video.w, a.video.h, a.video.frames, a.audio.length, a.fragmented], [320, 180, 50, 1, false]);
    assert.ok(Math.abs(a.video.secs - 2) < 0.05, `03.mp4 lasts ${a.video.secs} s`);
    const b = mp4Info(out['04.mp4']);
    assert.deepEqual([b.video.w, b.video.h, b.video.frames], [256, 144, 30]);
    const streams = ffCount(out['04.mp4']);
    assert.equal(streams.find((x) => x.codec_type === 'video').nb_read_frames, '30');
    assert.ok(streams.some((x) => x.codec_type === 'audio'));
    assert.deepEqual(s.downloads, []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
