// The live monitor on the studio page: one audio context however quickly play is
// pressed, the A/B switch, and the level meter following the sound it selects.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openStudio } from './harness.mjs';
import { ff, pattern, tone, H264 } from './media.mjs';

let dir, clip, low;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-live-'));
  ff(...pattern(160, 90, 30), ...tone(30), ...H264, join(dir, 'tone.mp4'));
  clip = { name: 'tone.mp4', mimeType: 'video/mp4', buffer: readFileSync(join(dir, 'tone.mp4')) };
  // A 40 Hz tone at −21 dBFS RMS: speech mode's 80 Hz rumble filter takes it down by 12 dB.
  ff(...pattern(160, 90, 30), '-f', 'lavfi', '-i', 'sine=frequency=40:sample_rate=48000:duration=30', ...H264, join(dir, 'low.mp4'));
  low = (name) => ({ name, mimeType: 'video/mp4', buffer: readFileSync(join(dir, 'low.mp4')) });
});
after(() => dir && rmSync(dir, { recursive: true, force: true }));

// Counts the audio contexts the page creates.
const COUNT_CONTEXTS = () => {
  window.__contexts = 0;
  const AC = window.AudioContext;
  window.AudioContext = class extends AC {
    constructor(...a) { super(...a); window.__contexts++; }
  };
};

const lit = (page) => page.evaluate(() => [...document.querySelectorAll('#meter i')].map((i) => i.className));
const litCount = (page) => lit(page).then((c) => c.filter(Boolean).length);
/** Waits until the meter shows a count for which ok(k) holds on five readings in a row. */
async function meterSettles(page, ok, what) {
  const end = Date.now() + 15000;
  let k, run = 0;
  while (run < 5) {
    if (Date.now() > end) throw new Error(`${what}: the meter shows ${k} segments`);
    k = await litCount(page);
    run = ok(k) ? run + 1 : 0;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30))));
  }
  return k;
}
const slide = (page, id, v) => page.evaluate(([id, v]) => {
  const r = document.getElementById(id);
  r.value = String(v);
  r.dispatchEvent(new Event('input', { bubbles: true }));
}, [id, v]);

test('one context for two quick presses; A/B and meter follow the chosen sound', async () => {
  const s = await openStudio({ initScript: COUNT_CONTEXTS });
  try {
    const { page } = s;
    assert.deepEqual(await lit(page), Array(30).fill(''), '30 dark segments at start');
    await page.setInputFiles('#file', [clip]);
    await page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
    assert.deepEqual(await page.evaluate(() => {
      const b = document.getElementById('abAudio');
      return [b.textContent, b.getAttribute('aria-pressed'), b.disabled];
    }), ['Originalton', 'false', false]);

    // Two presses before the monitor exists: both wait for one build; play, then pause.
    await page.evaluate(() => {
      window.__ev = [];
      const v = document.getElementById('video');
      for (const t of ['play', 'pause']) v.addEventListener(t, () => window.__ev.push(t));
      const p = document.getElementById('play');
      p.click();
      p.click();
    });
    const ev = await page.waitForFunction(() => window.__ev.length >= 2 && window.__ev.slice());
    assert.deepEqual(await ev.jsonValue(), ['play', 'pause']);
    assert.equal(await page.evaluate(() => [window.__contexts, document.getElementById('video').paused].join()), '1,true');
    assert.equal(await litCount(page), 0, 'dark while paused');

    // Make the improved sound clearly louder than the original: +4 dB make-up, full strength.
    await slide(page, 'aLoud', 100);
    await slide(page, 'aStrength', 100);
    await page.click('#play');
    await page.waitForFunction(() => !document.getElementById('video').paused);
    // The tone has an RMS of −21.1 dBFS: 17 segments as it is, more when improved.
    const improved = await meterSettles(page, (k) => k >= 20 && k < 28, 'improved');

    await page.click('#abAudio');
    assert.deepEqual(await page.evaluate(() => {
      const b = document.getElementById('abAudio');
      return [b.textContent, b.getAttribute('aria-pressed')];
    }), ['Verbessert', 'true']);
    await meterSettles(page, (k) => k >= 16 && k <= 18, 'original');

    // Sound improvement off plays the original whatever A/B says; on again restores the choice.
    await page.click('#abAudio');
    await meterSettles(page, (k) => k >= 20, 'improved again');
    await page.click('#aOn');
    await page.waitForFunction(() => !document.getElementById('aOn').checked);
    await meterSettles(page, (k) => k >= 16 && k <= 18, 'sound off');
    assert.equal(await page.evaluate(() => document.getElementById('abAudio').disabled), true);
    await page.click('#aOn');
    await meterSettles(page, (k) => k >= 20 && k < 28, 'sound on');
    const segs = await lit(page);
    const k = segs.filter(Boolean).length;
    assert.deepEqual(segs, [...Array(k).fill('on'), ...Array(30 - k).fill('')], 'lit from the first segment');

    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('video').paused);
    await meterSettles(page, (k) => k === 0, 'paused');
    assert.equal(await page.evaluate(() => window.__contexts), 1);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('sound off plays the original sound, and selecting a clip applies that clip\'s sound settings', async () => {
  const s = await openStudio();
  try {
    const { page } = s;
    await page.setInputFiles('#file', [low('a.mp4'), low('b.mp4')]);
    await page.waitForFunction(() => /bereit\./.test(document.getElementById('status').textContent), null, { timeout: 60000 });
    const select = async (n) => {
      await page.click(`#clips .clip:nth-child(${n})`);
      await page.waitForFunction((n) => document.querySelector(`#clips .clip:nth-child(${n})`).getAttribute('aria-current') === 'true'
        && !document.getElementById('play').disabled, n);
    };
    const play = async () => {
      await page.click('#play');
      await page.waitForFunction(() => !document.getElementById('video').paused);
    };
    // Clip 2: speech mode with the improvement off, so only its original sound may be heard
    // (through the chain, the rumble filter would still cut the tone).
    await select(2);
    await page.click('#aMode [data-v=speech]');
    await page.click('#aOn');
    // Clip 1: speech mode, improved at full strength and the most loudness.
    await select(1);
    await page.click('#aMode [data-v=speech]');
    await slide(page, 'aStrength', 100);
    await slide(page, 'aLoud', 100);
    await play();
    const improved = await meterSettles(page, (k) => k >= 21, 'clip 1 improved');
    await select(2);
    await play();
    await meterSettles(page, (k) => k >= 16 && k <= 18, 'clip 2 as it is');
    await select(1);
    await play();
    await meterSettles(page, (k) => Math.abs(k - improved) <= 1, 'clip 1 improved again');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
