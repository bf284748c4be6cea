// Playback of the selected video on the stage: play and pause, the Space key, the
// position slider, the frame loop's time display, and the sample picture row.
import { test, describe, before, after } from 'node:test';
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

    // Space toggles unless a field or a button has the focus. The player's own start and
    // pause events are counted: they may arrive well after its paused flag has changed.
    await page.evaluate(() => {
      window.__ev = [];
      for (const t of ['play', 'pause']) document.getElementById('video').addEventListener(t, () => window.__ev.push(t));
    });
    const events = (n) => page.waitForFunction((n) => window.__ev.length >= n && window.__ev.slice(), n).then((h) => h.jsonValue());
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.getElementById('video').paused);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.getElementById('video').paused);
    assert.deepEqual(await events(2), ['play', 'pause']);
    await page.evaluate(() => { document.getElementById('video').currentTime = 0; });
    await page.focus('#scrub');
    await page.keyboard.press(' ');
    // The play button's start queues behind anything the Space press set off: one start only.
    await page.click('#play');
    await page.waitForFunction(() => !document.getElementById('video').paused);
    assert.deepEqual(await events(3), ['play', 'pause', 'play']);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('video').paused);
    assert.deepEqual(await events(4), ['play', 'pause', 'play', 'pause']);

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

// Cases that share one page with two videos and a photo: loading the studio on software GL is slow.
describe('a page with two videos and a photo', () => {
  let s, page;
  const card = () => page.evaluate(() => document.querySelectorAll('#looks .look canvas')[1].toDataURL());
  const fill = () => page.evaluate(() => {
    const r = document.getElementById('scrub');
    return { value: r.value, p: r.style.getPropertyValue('--p') };
  });
  const cur = () => page.evaluate(() => document.querySelector('#clips .clip[aria-current="true"] .nm')?.textContent);
  /** Selects clip i and waits until it is on the stage. */
  async function select(i) {
    await page.evaluate((i) => window.__qrn.selectClip(i), i);
    await page.waitForFunction((i) => document.querySelectorAll('#clips .clip')[i]?.getAttribute('aria-current') === 'true', i);
  }
  async function pausedAt(i) {
    await select(i);
    await page.evaluate(() => { document.getElementById('video').pause(); });
    await page.waitForFunction(() => document.getElementById('video').paused);
  }

  before(async () => {
    s = await openStudio({
      // Every start and pause of the player, in order, with the position it started from.
      initScript: () => {
        window.__playerLog = [];
        document.addEventListener('DOMContentLoaded', () => {
          const v = document.getElementById('video');
          v.addEventListener('play', () => window.__playerLog.push(['play', v.currentTime, v.src]));
          v.addEventListener('pause', () => window.__playerLog.push(['pause']));
        });
      },
    });
    page = s.page;
    await page.setInputFiles('#file', [
      { name: 'clip.mp4', mimeType: 'video/mp4', buffer: readFileSync(fx.mp4) },
      { name: 'clip.webm', mimeType: 'video/webm', buffer: readFileSync(fx.webm) },
      { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: readFileSync(fx.jpeg) },
    ]);
    await page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
  });
  after(async () => { await s?.close(); });

  test("the position slider's fill follows playback and a slider seek while paused", async () => {
    await pausedAt(0);
    await page.click('#play');
    await page.waitForFunction(() => Number(document.getElementById('scrub').value) > 100);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('video').paused);
    let f = await fill();
    assert.equal(f.p, `${Number(f.value) / 10}%`, 'the fill follows playback');

    // The slider worked from the keyboard while paused: its value moves first, the seek follows.
    await page.evaluate(() => { document.getElementById('video').currentTime = 0; });
    await page.waitForFunction(() => document.getElementById('scrub').value === '0');
    await page.focus('#scrub');
    await page.keyboard.press('PageUp');
    await page.keyboard.press('PageUp');
    await page.waitForFunction(() => Math.abs(document.getElementById('video').currentTime - 0.6) < 0.01);
    await page.waitForFunction(() => document.getElementById('scrub').style.getPropertyValue('--p') === '20%', null, { timeout: 5000 });
    f = await fill();
    assert.deepEqual(f, { value: '200', p: '20%' });
    assert.deepEqual(s.errors, []);
  });

  test('the look cards show the frame the player paused on, and the frame after a paused seek', async () => {
    await pausedAt(0);
    await page.evaluate(() => { document.getElementById('video').currentTime = 0; });
    await page.waitForFunction(() => document.getElementById('video').currentTime === 0);
    const start = await card();
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('video').currentTime > 1);
    // While it plays the cards stay; the pause draws them from the paused frame.
    await page.click('#play');
    await page.waitForFunction((b) => document.querySelectorAll('#looks .look canvas')[1].toDataURL() !== b, start, { timeout: 5000 });
    const atPause = await card();
    await page.evaluate(() => { const r = document.getElementById('scrub'); r.value = '950'; r.dispatchEvent(new Event('input')); });
    await page.waitForFunction((b) => document.querySelectorAll('#looks .look canvas')[1].toDataURL() !== b, atPause, { timeout: 5000 });
    assert.equal(await page.evaluate(() => document.getElementById('video').paused), true);
    assert.deepEqual(s.errors, []);
  });

  test('Space on a focused tile selects its clip; on a video it also starts that clip from its beginning', async () => {
    await pausedAt(0);
    await page.evaluate(() => { document.getElementById('video').currentTime = 2; });
    await page.waitForFunction(() => document.getElementById('time').textContent === '0:02 / 0:03');
    await page.evaluate(() => { window.__playerLog.length = 0; });
    await page.focus('#clips .clip:nth-child(2)');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.getElementById('video').paused
      && document.querySelector('#clips .clip:nth-child(2)').getAttribute('aria-current') === 'true');
    const [[ev, at, src]] = await page.evaluate(() => window.__playerLog.filter((e) => e[0] === 'play'));
    assert.equal(ev, 'play');
    assert.ok(at < 0.2, `started at ${at}`);
    assert.equal(src, await page.evaluate(() => window.__qrn.clips()[1].url));
    // The page did not scroll.
    assert.equal(await page.evaluate(() => window.scrollY), 0);

    // On the photo's tile Space only selects; the photo empties the player.
    await page.focus('#clips .clip:nth-child(3)');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.getElementById('time').textContent === 'Foto'
      && document.querySelector('#clips .clip:nth-child(3)').getAttribute('aria-current') === 'true');
    assert.equal(await page.evaluate(() => document.getElementById('video').paused), true);
    assert.deepEqual(await page.evaluate(() => window.__playerLog.filter((e) => e[0] === 'play').length), 1);
    assert.deepEqual(s.errors, []);
  });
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
