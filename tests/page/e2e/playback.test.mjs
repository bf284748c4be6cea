// Playback of the selected video on the stage: play and pause, the Space key, the
// position slider, the frame loop's time display, and the sample picture row.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openStudio } from './harness.mjs';
import { fixtures } from './media.mjs';

let fx;
before(() => { fx = fixtures(); });
after(() => fx?.cleanup());

const PLAY = 'M4 2l10 6-10 6z';
const PAUSE = 'M3 2h4v12H3zM9 2h4v12H9z';
const icon = (page) => page.evaluate(() => [...document.querySelectorAll('#playIcon path')].map((p) => p.getAttribute('d')));
const iconIs = (page, d) => page.waitForFunction((d) => document.querySelector('#playIcon path').getAttribute('d') === d, d);
const paused = (page) => page.evaluate(() => document.getElementById('video').paused);

test('play, pause, Space and the position slider drive the preview player', async () => {
  const s = await openStudio();
  try {
    const { page } = s;
    await page.waitForFunction(() => document.querySelector('#samples [aria-pressed="true"]'), null, { timeout: 30000 });
    // Space with nothing selected is left alone.
    const spaceFree = await page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(spaceFree, false);

    await page.setInputFiles('#file', [
      { name: 'clip.mp4', mimeType: 'video/mp4', buffer: readFileSync(fx.mp4) },
      { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: readFileSync(fx.jpeg) },
    ]);
    await page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
    assert.equal(await page.evaluate(() => document.getElementById('gl').width), 320);

    await page.click('#play');
    await page.waitForFunction(() => !document.getElementById('video').paused);
    await iconIs(page, PAUSE);
    assert.deepEqual(await icon(page), [PAUSE]);
    // The frame loop moves the time display and the slider while it plays.
    await page.waitForFunction(() => document.getElementById('video').currentTime > 0.3);
    await page.waitForFunction(() => Number(document.getElementById('scrub').value) > 0);
    assert.match(await page.textContent('#time'), /^0:0\d \/ 0:03$/);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('video').paused);
    await iconIs(page, PLAY);
    assert.deepEqual(await icon(page), [PLAY]);

    // Space toggles unless a field or a button has the focus.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.getElementById('video').paused);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.getElementById('video').paused);
    await page.focus('#scrub');
    await page.keyboard.press(' ');
    await page.waitForTimeout(300);
    assert.equal(await paused(page), true);

    // Seeking a paused video shows the new frame and its time.
    await page.evaluate(() => { document.getElementById('video').currentTime = 0; });
    await page.waitForFunction(() => document.getElementById('video').currentTime === 0);
    const before = await page.evaluate(() => window.__qrn.cv.toDataURL());
    await page.evaluate(() => { const r = document.getElementById('scrub'); r.value = '800'; r.dispatchEvent(new Event('input')); });
    await page.waitForFunction(() => Math.abs(document.getElementById('video').currentTime - 2.4) < 0.05);
    await page.waitForFunction((b) => window.__qrn.cv.toDataURL() !== b, before);
    await page.waitForFunction(() => document.getElementById('time').textContent === '0:02 / 0:03');

    // A selected photo: play does nothing, Space is not taken.
    await page.evaluate(() => window.__qrn.selectClip(1));
    await page.waitForFunction(() => document.getElementById('time').textContent === 'Foto');
    const spacePhoto = await page.evaluate(() => {
      document.activeElement && document.activeElement.blur();
      const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(spacePhoto, false);
    assert.equal(await paused(page), true);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// The studio page with the live sound swapped for one whose set-up fails.
async function pageWithFailingSound() {
  const { build } = await import('esbuild');
  const { fileURLToPath } = await import('node:url');
  const { DIST } = await import('./harness.mjs');
  const stub = fileURLToPath(new URL('./fixtures/audio-fails.js', import.meta.url));
  const r = await build({
    entryPoints: [fileURLToPath(new URL('../../../page/src/app.js', import.meta.url))],
    bundle: true, write: false, format: 'iife', target: 'chrome102', charset: 'utf8', logLevel: 'warning',
    loader: { '.jpg': 'dataurl' },
    plugins: [{ name: 'failing-sound', setup(b) { b.onResolve({ filter: /\/audio\/live\.js$/ }, () => ({ path: stub })); } }],
  });
  const js = r.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');
  const html = readFileSync(`${DIST}quarnelo/index.html`, 'utf8');
  const open = html.indexOf('<script>', html.indexOf('</script>'));
  const close = html.lastIndexOf('</script>');
  return html.slice(0, open + 8) + js + html.slice(close);
}

test('a live sound that cannot be set up still lets the video play, with a message', async () => {
  const body = await pageWithFailingSound();
  const s = await openStudio({ extraRoutes: { '/quarnelo/index.html': { type: 'text/html; charset=utf-8', body } } });
  try {
    const { page } = s;
    await page.setInputFiles('#file', [{ name: 'clip.mp4', mimeType: 'video/mp4', buffer: readFileSync(fx.mp4) }]);
    await page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
    await page.click('#play');
    await page.waitForFunction(() => !document.getElementById('video').paused);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('status').textContent, document.getElementById('status').className]),
      ['Der Live-Ton ließ sich nicht starten. Das Video läuft ohne Tonbearbeitung.', 'st err']);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('video').paused);
  } finally {
    await s.close();
  }
});
