import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  media, openRenderStudio, importFiles, renderNow, renderEnded, statusLine, rows, readOut, makeFolders, clearOut,
  mp4Info, ffCount, jpegPixel, recording,
} from './export-kit.mjs';

let m;
before(() => { m = media(); });
after(() => m?.cleanup());

const LOOK_CARD = (id) => `#looks > :nth-child(${['none', 'clean', 'orangeteal', 'film', 'neon', 'bleach', 'matte', 'golden', 'nordic', 'vintage', 'bw'].indexOf(id) + 1})`;
const selectClip = (page, k) => page.click(`#clips .clip:nth-child(${k + 1})`);
const grey = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) <= 6;
const reddish = ([r, g, b]) => r > g + 60 && r > b + 60;
// A fallback recording holds its whole clip: not shorter than the clip by more than
// one recorded frame (30 per second). It records in real time, so a stall of a busy
// machine makes it longer.
const wholeClip = (r, secs, name) => {
  assert.ok(r.secs >= secs - 1 / 30, `${name} lasts ${r.secs} s, the clip ${secs} s`);
  assert.ok(r.frames > 0 && r.sound, `${name}: ${r.frames} frames, sound ${r.sound}`);
};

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
    assert.deepEqual(await s.settled(), []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('two jobs into job folders, a taken folder name numbered; settings changed after queueing stay out; join mode', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.red, m.a, m.b]);
    await selectClip(page, 0);
    await page.click(LOOK_CARD('bw'));
    await page.click('#addQueue');
    assert.deepEqual(await statusLine(page), {
      text: 'Job 01 ist in der Warteschlange. Du kannst weiter Clips ändern und mehr Jobs dazulegen.', cls: 'st done' });
    // after queueing: another look for the photo, join mode for the next job
    await page.click(LOOK_CARD('none'));
    await page.click('#xMode [data-v="join"]');
    await page.click('#addQueue');
    assert.equal(await page.textContent('#exportLabel'), 'Alle rendern (2)');
    assert.deepEqual((await rows(page)).map((r) => [r.name, r.label, r.text, r.acts.length]), [
      ['Job 01', '2 Videos + 1 Foto · Einzeln · gemischte Looks', 'Wartet', 1],
      ['Job 02', '2 Videos + 1 Foto · Als ein Clip · gemischte Looks', 'Wartet', 1],
    ]);
    await makeFolders(page, ['Job 01']);
    await renderNow(page);

    assert.deepEqual(await statusLine(page), { text: 'Fertig: 2 Jobs gerendert in den gewählten Ordner.', cls: 'st done' });
    const out = await readOut(page);
    assert.deepEqual(Object.keys(out), [
      'Job 01 (2)/', 'Job 01 (2)/01.jpg', 'Job 01 (2)/02.mp4', 'Job 01 (2)/03.mp4',
      'Job 01/',
      'Job 02/', 'Job 02/01.jpg', 'Job 02/Komplett.mp4',
    ]);
    assert.ok(grey(jpegPixel(out['Job 01 (2)/01.jpg'], 10, 10).rgb), 'job 1 keeps the look it was queued with');
    assert.ok(reddish(jpegPixel(out['Job 02/01.jpg'], 10, 10).rgb), 'job 2 has the look of its own moment');
    // joined: the size and frame rate of the first video, 2 s + 1 s on its 25 fps grid
    const k = mp4Info(out['Job 02/Komplett.mp4']);
    assert.deepEqual([k.video.w, k.video.h, k.video.frames, k.audio.length], [320, 180, 75, 1]);
    assert.ok(Math.abs(k.video.secs - 3) < 0.05, `Komplett.mp4 lasts ${k.video.secs} s`);
  } finally {
    await s.close();
  }
});

test('join mode with one video: named by its position, labelled single', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.photo, m.red, m.square, m.b]);
    await page.click('#xMode [data-v="join"]');
    await renderNow(page);
    assert.equal((await rows(page))[0].label, '1 Video + 3 Fotos · Einzeln · Clean');
    assert.deepEqual(Object.keys(await readOut(page)), ['01.jpg', '02.jpg', '03.jpg', '04.mp4']);
  } finally {
    await s.close();
  }
});

test('a WebM in the job sends every video through the real-time fallback into the downloads, also in join mode', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.red, m.b, m.webm]);
    await selectClip(page, 1);
    await page.click('#xMode [data-v="join"]');
    await renderNow(page);

    assert.deepEqual(await statusLine(page), { text: 'Fertig: 1 Job gerendert in den gewählten Ordner, 2 Dateien in den Download-Ordner.', cls: 'st done' });
    assert.deepEqual(Object.keys(await readOut(page)), ['01.jpg']);
    await s.settled(2);
    const names = s.downloads.map((d) => d.name).sort();
    assert.equal(names.length, 2);
    const ext = names[0].slice(3);
    assert.deepEqual(names, [`02.${ext}`, `03.${ext}`]);
    for (const d of s.downloads) wholeClip(recording(d.bytes, `.${ext}`), 1, d.name);
    // afterwards the speakers sound and the selected clip is back in the player
    const after = await page.evaluate(() => ({
      gain: window.__x.live.out.gain.value,
      src: document.getElementById('video').src === window.__x.st.clips[1].url,
      exporting: window.__x.st.exporting,
    }));
    assert.deepEqual(after, { gain: 1, src: true, exporting: false });
  } finally {
    await s.close();
  }
});

test('a single-file job records only the video the fast export cannot take; the row and the line name the download', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.red, m.b, m.webm]);
    await renderNow(page);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 1 Job gerendert in den gewählten Ordner, 1 Datei in den Download-Ordner.', cls: 'st done' });
    const out = await readOut(page);
    assert.deepEqual(Object.keys(out), ['01.jpg', '02.mp4']);
    assert.equal(mp4Info(out['02.mp4']).video.frames, 30);
    const [d] = await s.settled(1);
    assert.match(d.name, /^03\.(webm|mp4)$/);
    wholeClip(recording(d.bytes, d.name.slice(2)), 1, d.name);
    assert.match((await rows(page))[0].text, /^Fertig · 3 Dateien in \d+:\d\d min( · Ton als Opus)? · 1 Datei im Download-Ordner$/);

    // stopped during its recording: the line and the row still name the file already downloaded
    for (let k = 0; k < 3; k++) await page.click('#clips .clip:nth-child(1) .x');
    await importFiles(page, [m.webm, m.webm3]);
    await page.click('#addQueue');
    await page.click('#export');
    await page.waitForFunction(() => window.__x.queue.jobs[1].status === 'run' && !document.getElementById('video').paused
      && document.getElementById('video').src === window.__x.st.clips[1].url, null, { timeout: 120000 });
    await page.click('#stopBtn');
    await renderEnded(page);
    assert.deepEqual(await statusLine(page), { text: 'Gestoppt. Mit ↻ startest du den Job neu. 1 Datei liegt im Download-Ordner.', cls: 'st err' });
    assert.equal((await rows(page))[1].text, 'Gestoppt · 1 Datei im Download-Ordner');
  } finally {
    await s.close();
  }
});

test('a fallback recording keeps its job\'s settings and sound against the preview controls; afterwards the preview shows the selection', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.webm3, m.red]);
    await page.click(LOOK_CARD('bw'));
    await page.click('#addQueue');
    // the selected clip changes after queueing: the job keeps black and white
    await page.click(LOOK_CARD('none'));
    await page.click('#export');
    await page.waitForFunction(() => window.__x.queue.jobs[0].status === 'run' && !document.getElementById('video').paused);
    const [t0, t1] = await page.evaluate(() => {
      const v = document.getElementById('video');
      const before = v.currentTime;
      const sc = document.getElementById('scrub');
      sc.value = '950';
      sc.dispatchEvent(new Event('input', { bubbles: true }));
      return [before, v.currentTime];
    });
    assert.ok(t1 - t0 < 0.5, `the slider seeked the recording from ${t0} to ${t1} s`);
    const sound = () => page.evaluate(() => [window.__x.live.out.gain.value, window.__x.live.wet.gain.value, window.__x.live.dry.gain.value]);
    assert.deepEqual(await sound(), [0, 1, 0], 'speakers muted, the job\'s improved sound recorded');
    await page.click('#abAudio');
    await page.click('#aOn');
    assert.deepEqual(await sound(), [0, 1, 0], 'A/B and the sound switch leave the recording alone');
    // the selected clip goes; the photo becomes the selection
    await page.click('#clips .clip:nth-child(1) .x');
    await renderEnded(page);

    assert.equal((await rows(page))[0].st, 'done');
    const [d] = await s.settled(1);
    const r = recording(d.bytes, d.name.slice(2), { at: [1, 2] });
    wholeClip(r, 3, d.name);
    for (const c of r.colours) {
      for (let k = 0; k < c.length; k += 3) assert.ok(grey(c.slice(k, k + 3)), `recorded in black and white: ${c}`);
    }
    // the stage and the look cards show the selected photo, the speakers sound again
    const after = await page.evaluate(() => {
      const card = document.querySelector('#looks > :nth-child(1) canvas');
      return { card: [...card.getContext('2d').getImageData(card.width / 2, card.height / 2, 1, 1).data].slice(0, 3),
        gain: window.__x.live.out.gain.value, time: document.getElementById('time').textContent };
    });
    assert.ok(reddish(after.card), `look card: ${after.card}`);
    assert.deepEqual([after.gain, after.time], [1, 'Foto']);
    const box = await page.locator('#gl').boundingBox();
    const shot = await page.screenshot({ type: 'jpeg', quality: 95, clip: { x: box.x + box.width * 0.2, y: box.y + box.height * 0.5, width: 4, height: 4 } });
    assert.ok(reddish(jpegPixel(shot, 2, 2).rgb), `stage: ${jpegPixel(shot, 2, 2).rgb}`);
  } finally {
    await s.close();
  }
});

test('removing the last clip during its recording leaves the job whole', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.webm]);
    await page.click('#export');
    await page.waitForFunction(() => window.__x.queue.jobs[0].status === 'run' && !document.getElementById('video').paused);
    await page.click('#clips .clip:nth-child(1) .x');
    await renderEnded(page);
    assert.deepEqual((await rows(page)).map((r) => r.st), ['done']);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 1 Job gerendert in den Download-Ordner.', cls: 'st done' });
    const [d] = await s.settled(1);
    wholeClip(recording(d.bytes, d.name.slice(2)), 1, d.name);
    // nothing is selected: the player holds no clip
    assert.equal(await page.evaluate(() => document.getElementById('video').getAttribute('src')), null);
  } finally {
    await s.close();
  }
});

test('fallback failures fail the job with a German text, unmute and give the player back; an old error holds the final line', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  const job1 = async () => (await rows(page))[0];
  const restored = () => page.evaluate(() => ({
    gain: window.__x.live.out?.gain.value ?? 1,
    src: document.getElementById('video').src === window.__x.st.clips[0].url,
  }));
  try {
    await importFiles(page, [m.webm]);
    await page.evaluate(() => { window.__rec.none = true; });
    await renderNow(page);
    assert.equal((await job1()).text, 'Fehler: Export geht in diesem Browser nicht. Bitte Chrome nehmen.');
    assert.deepEqual(await statusLine(page), { text: 'Ein Job hatte einen Fehler. Details stehen in der Warteschlange.', cls: 'st err' });

    await page.evaluate(() => { window.__rec.none = false; window.__rec.empty = true; });
    await page.click('#job1 [data-act="restart"]');
    await renderEnded(page);
    assert.match((await job1()).text, /^Fehler: Die Aufnahme von 01\.(mp4|webm) blieb leer – bitte den Job neu starten\.$/);
    assert.deepEqual(await restored(), { gain: 1, src: true });

    await page.evaluate(() => { window.__rec.empty = false; window.__play.fail = true; });
    await page.click('#job1 [data-act="restart"]');
    await renderEnded(page);
    assert.equal((await job1()).text, 'Fehler: Wiedergabe verweigert');
    assert.deepEqual(await restored(), { gain: 1, src: true });
    assert.deepEqual(await s.settled(), []);

    // a later good job: the old error still decides the final line until it is removed
    await page.evaluate(() => { window.__play.fail = false; });
    await page.click('#addQueue');
    await renderNow(page);
    assert.equal((await rows(page))[1].st, 'done');
    assert.equal((await statusLine(page)).text, 'Ein Job hatte einen Fehler. Details stehen in der Warteschlange. 1 Datei liegt im Download-Ordner.');
    await page.click('#job1 [data-act="remove"]');
    await page.click('#addQueue');
    await renderNow(page);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 1 Job gerendert in den Download-Ordner.', cls: 'st done' });
  } finally {
    await s.close();
  }
});

test('stop during the second of three jobs, then restart', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.long]);
    for (let k = 0; k < 3; k++) await page.click('#addQueue');
    await page.click('#export');
    await page.waitForFunction(() => window.__x.queue.jobs[1].prog > 0.05);
    await page.click('#stopBtn');
    assert.equal(await page.$eval('#stopBtn', (b) => b.disabled), true);
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'Wird gestoppt …');
    await renderEnded(page);

    assert.deepEqual((await rows(page)).map((r) => [r.st, r.text.replace(/ · .*/, '')]), [['done', 'Fertig'], ['stopped', 'Gestoppt'], ['wait', 'Wartet']]);
    assert.deepEqual(await statusLine(page), { text: 'Gestoppt. Mit ↻ startest du den Job neu, 1 Job wartet noch.', cls: 'st err' });
    assert.equal(await page.$eval('#stopBtn', (b) => b.hidden), true);
    // the stopped job's half-written video is gone, the first job's file stays
    assert.deepEqual(Object.keys(await readOut(page)), ['Job 01/', 'Job 01/01.mp4', 'Job 02/']);

    const calls = await page.evaluate(() => window.__pick.calls);
    await page.click('#job2 [data-act="restart"]');
    await renderEnded(page);
    assert.equal(await page.evaluate(() => window.__pick.calls), calls + 1, 'restart opens the folder choice at once');
    assert.deepEqual((await rows(page)).map((r) => r.st), ['done', 'done', 'done']);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 2 Jobs gerendert in den gewählten Ordner.', cls: 'st done' });
    const out = await readOut(page);
    assert.deepEqual(Object.keys(out).filter((k) => k.endsWith('.mp4')), ['Job 01/01.mp4', 'Job 02 (2)/01.mp4', 'Job 03/01.mp4']);
    assert.equal(mp4Info(out['Job 03/01.mp4']).video.frames, 100);
  } finally {
    await s.close();
  }
});

test('one folder choice at a time, a cancelled choice, a job removed during the render, a clip removed while its job waits', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.webm, m.a]);
    await page.click('#addQueue'); // job 1: the WebM and the MP4
    await page.evaluate(() => { window.__gone = window.__x.st.clips[0]; });
    await page.click('#clips .clip:nth-child(1) .x');
    await page.waitForFunction(() => window.__x.st.clips.length === 1);
    assert.ok(await page.evaluate(() => window.__gone.url), 'the waiting job still holds the removed clip');
    await page.click('#addQueue'); // job 2
    await page.click('#addQueue'); // job 3

    await page.evaluate(() => { window.__pick.mode = 'abort'; });
    await page.click('#export');
    await renderEnded(page);
    assert.deepEqual(await statusLine(page), { text: 'Rendern abgebrochen.', cls: 'st' });
    assert.deepEqual((await rows(page)).map((r) => r.st), ['wait', 'wait', 'wait']);

    await page.evaluate(() => {
      window.__pick.mode = 'ok';
      window.__pick.gate = new Promise((r) => { window.__open = r; });
    });
    const calls = await page.evaluate(() => window.__pick.calls);
    await page.click('#export');
    await page.waitForFunction((n) => window.__pick.calls === n + 1, calls);
    assert.equal(await page.$eval('#export', (b) => b.disabled), true);
    await page.evaluate(() => { window.__x.runner.renderAll(); window.__x.runner.renderAll(); });
    assert.equal(await page.evaluate(() => window.__pick.calls), calls + 1, 'no second folder choice while one is open');

    await page.evaluate(() => window.__open());
    await page.waitForFunction(() => window.__x.queue.jobs[0].status === 'run');
    await page.click('#job2 [data-act="remove"]');
    await renderEnded(page);

    assert.deepEqual((await rows(page)).map((r) => [r.name, r.st]), [['Job 01', 'done'], ['Job 03', 'done']]);
    assert.deepEqual(Object.keys(await readOut(page)), ['Job 01/', 'Job 01/02.mp4', 'Job 03/', 'Job 03/01.mp4']);
    assert.deepEqual((await s.settled(1)).map((d) => d.name.slice(0, 3)), ['01.']);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 2 Jobs gerendert in den gewählten Ordner, 1 Datei in den Download-Ordner.', cls: 'st done' });
    // the clip's address is released once no job holds it any more
    await page.click('#job1 [data-act="remove"]');
    assert.equal(await page.evaluate(() => window.__gone.url), null);
  } finally {
    await s.close();
  }
});

test('a photo larger than the drawing buffer is scaled to it; a lost context fails the job', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await page.evaluate(() => {
      const P = WebGL2RenderingContext.prototype;
      for (const k of ['drawingBufferWidth', 'drawingBufferHeight']) {
        const d = Object.getOwnPropertyDescriptor(P, k);
        Object.defineProperty(P, k, { configurable: true, get() { return Math.min(d.get.call(this), 100); } });
      }
    });
    await importFiles(page, [m.photo]);
    await renderNow(page);
    const p = jpegPixel((await readOut(page))['01.jpg'], 0, 0);
    assert.deepEqual([p.w, p.h], [56, 100]);

    await clearOut(page);
    await page.evaluate(() => window.__x.gl().getExtension('WEBGL_lose_context').loseContext());
    await page.click('#job1 [data-act="restart"]');
    await renderEnded(page);
    assert.equal((await rows(page))[0].text,
      'Fehler: Die Grafik hat ihren Zeichenbereich verloren, das Bild wäre schwarz. Bitte Quarnelo neu starten und den Job neu starten.');
    assert.deepEqual(Object.keys(await readOut(page)), []);
  } finally {
    await s.close();
  }
});

/** A .cube text whose every entry is one colour. */
const flatCube = ([r, g, b]) => `LUT_3D_SIZE 2\n${Array(8).fill(`${r} ${g} ${b}`).join('\n')}\n`;
const blueish = ([r, g, b]) => b > r + 60 && b > g + 60;

test('a LUT loaded after queueing leaves the queued job its look; the next job takes it', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.red]);
    await page.click(LOOK_CARD('neon'));
    await page.click('#addQueue');
    await page.setInputFiles('#lutFile', { name: 'blau.cube', mimeType: 'text/plain', buffer: Buffer.from(flatCube([0, 0, 1])) });
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('LUT'));
    assert.deepEqual(await statusLine(page), { text: 'LUT „blau.cube“ liegt jetzt auf Neon.', cls: 'st done' });
    await page.click('#addQueue');
    await renderNow(page);
    const out = await readOut(page);
    assert.ok(reddish(jpegPixel(out['Job 01/01.jpg'], 10, 10).rgb), `job 1 keeps the built-in Neon: ${jpegPixel(out['Job 01/01.jpg'], 10, 10).rgb}`);
    assert.ok(blueish(jpegPixel(out['Job 02/01.jpg'], 10, 10).rgb), `job 2 has the LUT: ${jpegPixel(out['Job 02/01.jpg'], 10, 10).rgb}`);
  } finally {
    await s.close();
  }
});

test('each job renders at its own quality, and a photo is its share of the progress', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.photo, m.a]);
    await page.click('#xQual [data-v="max"]');
    await page.click('#addQueue');
    await page.click('#xQual [data-v="small"]');
    await page.click('#addQueue');
    // Every percent the first job's row shows while it runs.
    await page.evaluate(() => {
      window.__pc = [];
      new MutationObserver(() => {
        const t = document.querySelector('#job1 .js')?.textContent || '';
        const p = /^Rendert (\d+) %$/.exec(t);
        if (p) window.__pc.push(Number(p[1]));
      }).observe(document.getElementById('queue'), { subtree: true, childList: true, characterData: true });
    });
    await renderNow(page);
    const out = await readOut(page);
    const [max, small] = [out['Job 01/01.jpg'].length, out['Job 02/01.jpg'].length];
    assert.ok(max > small * 1.3, `JPEG at "max" ${max} bytes, at "small" ${small}`);
    const [vMax, vSmall] = [out['Job 01/02.mp4'].length, out['Job 02/02.mp4'].length];
    assert.ok(vMax > vSmall * 1.3, `video at "max" ${vMax} bytes, at "small" ${vSmall}`);
    // one photo and a 2 s video: the photo is a third; the video starts from there
    const pc = await page.evaluate(() => window.__pc);
    const after = pc.slice(pc.findIndex((p) => p > 0));
    assert.equal(after[0], 33, `progress: ${pc}`);
    assert.ok(after.every((p, k) => p >= 33 && (k === 0 || p >= after[k - 1])), `progress: ${pc}`);
  } finally {
    await s.close();
  }
});

test('a job queued during a render waits for the next; the stop button works again at the next render', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  const running = async () => (await page.waitForFunction(() => window.__x.queue.run.rendering
    && { job: window.__x.queue.jobs.find((j) => j.status === 'run')?.id, stop: document.getElementById('stopBtn').disabled })).jsonValue();
  try {
    await importFiles(page, [m.long]);
    await page.click('#export');
    await page.waitForFunction(() => window.__x.queue.jobs[0].prog > 0.05);
    await page.click('#addQueue');
    // the queueing message took the working line's place: the end shows in the final line
    await page.waitForFunction(() => /^Fertig/.test(document.getElementById('status').textContent));
    await renderEnded(page);
    assert.deepEqual((await rows(page)).map((r) => r.st), ['done', 'wait']);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 1 Job gerendert in den gewählten Ordner.', cls: 'st done' });
    assert.equal(await page.textContent('#exportLabel'), 'Alle rendern (1)');

    await page.click('#export');
    assert.deepEqual(await running(), { job: 2, stop: false });
    await page.waitForFunction(() => window.__x.queue.jobs[1].prog > 0.05);
    await page.click('#stopBtn');
    await renderEnded(page);
    assert.deepEqual((await rows(page)).map((r) => r.st), ['done', 'stopped']);

    await page.click('#job2 [data-act="restart"]');
    assert.deepEqual(await running(), { job: 2, stop: false });
    await renderEnded(page);
    assert.deepEqual((await rows(page)).map((r) => r.st), ['done', 'done']);
    assert.deepEqual(Object.keys(await readOut(page)), ['01 (2).mp4', '01.mp4']);
  } finally {
    await s.close();
  }
});

test('with every job folder name taken the existing folder is used, without overwriting', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.red]);
    await page.click('#addQueue');
    await page.click('#addQueue');
    await makeFolders(page, ['Job 01', ...Array.from({ length: 997 }, (_, i) => `Job 01 (${i + 2})`)]);
    await page.evaluate(async () => {
      const out = await (await navigator.storage.getDirectory()).getDirectoryHandle('out');
      const w = await (await (await out.getDirectoryHandle('Job 01')).getFileHandle('01.jpg', { create: true })).createWritable();
      await w.write('alt');
      await w.close();
    });
    await renderNow(page);
    assert.deepEqual(await statusLine(page), { text: 'Fertig: 2 Jobs gerendert in den gewählten Ordner.', cls: 'st done' });
    const out = await readOut(page);
    assert.equal(out['Job 01/01.jpg'].toString(), 'alt');
    assert.equal(jpegPixel(out['Job 01/01 (2).jpg'], 0, 0).w, 64);
    assert.ok(out['Job 02/01.jpg']);
  } finally {
    await s.close();
  }
});

test('a failed write stops the job at once with its German cause and leaves no file', async () => {
  const s = await openRenderStudio();
  const { page } = s;
  try {
    await importFiles(page, [m.long]);
    // The folder is full after a few bytes, as a small disk would be.
    await page.evaluate(() => {
      const P = FileSystemWritableFileStream.prototype;
      const write = P.write;
      let bytes = 0;
      P.write = function (x) {
        bytes += x?.data?.byteLength ?? x?.byteLength ?? x?.size ?? 0;
        if (bytes > (window.__full ?? Infinity)) return Promise.reject(new DOMException('The operation failed because it would cause the application to exceed its storage quota.', 'QuotaExceededError'));
        return write.call(this, x);
      };
      window.__full = 1 << 14;
    });
    await renderNow(page);
    assert.deepEqual((await rows(page)).map((r) => [r.st, r.text]), [['error', 'Fehler: Der Ordner ist voll – auf dem Datenträger ist kein Platz mehr frei.']]);
    assert.deepEqual(Object.keys(await readOut(page)), []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
