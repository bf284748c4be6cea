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

// Live sound set-ups that fail: the context itself, or the player's source after the
// chain is built. The page counts contexts made and closed.
const FAILING_SOUND = {
  'the context is refused': () => {
    window.__ac = { made: 0 };
    window.AudioContext = class { constructor() { window.__ac.made++; throw new Error('audio context refused'); } };
  },
  "the player's source is refused": () => {
    window.__ac = { made: 0, closed: 0 };
    const AC = window.AudioContext;
    window.AudioContext = class extends AC {
      constructor(...a) { super(...a); window.__ac.made++; }
      createMediaElementSource() { throw new Error('source refused'); }
      close() { window.__ac.closed++; return super.close(); }
    };
  },
  // The player's sound must not be taken into a graph that then fails: it would go quiet.
  'a chain node is refused': () => {
    window.__ac = { made: 0, closed: 0, sources: 0 };
    const AC = window.AudioContext;
    window.AudioContext = class extends AC {
      constructor(...a) { super(...a); window.__ac.made++; }
      createDynamicsCompressor() { throw new Error('node refused'); }
      createMediaElementSource(el) { window.__ac.sources++; return super.createMediaElementSource(el); }
      close() { window.__ac.closed++; return super.close(); }
    };
  },
};

for (const [how, initScript] of Object.entries(FAILING_SOUND)) {
  test(`a live sound that cannot be set up (${how}) still lets the video play, with a message, and is not retried`, async () => {
    const s = await openStudio({ initScript });
    try {
      const { page } = s;
      await page.setInputFiles('#file', [{ name: 'clip.mp4', mimeType: 'video/mp4', buffer: readFileSync(fx.mp4) }]);
      await page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
      await page.click('#play');
      await page.waitForFunction(() => !document.getElementById('video').paused);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('status').textContent, document.getElementById('status').className]),
        ['Der Live-Ton ließ sich nicht starten. Das Video läuft ohne Tonbearbeitung.', 'st err']);
      await page.waitForFunction(() => document.getElementById('video').currentTime > 0.3);
      await page.click('#play');
      await page.waitForFunction(() => document.getElementById('video').paused);
      await page.click('#play');
      await page.waitForFunction(() => !document.getElementById('video').paused);
      const ac = await page.evaluate(() => window.__ac);
      assert.equal(ac.made, 1, 'built once, not retried');
      if ('closed' in ac) assert.equal(ac.closed, 1, 'the half-built context is closed');
      if ('sources' in ac) assert.equal(ac.sources, 0, "the player's sound was not taken");
      assert.equal(await page.evaluate(() => document.querySelectorAll('#meter i.on, #meter i.hot').length), 0);
    } finally {
      await s.close();
    }
  });
}
