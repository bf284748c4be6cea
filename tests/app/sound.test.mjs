// The real host plays a clip with a tone through the live sound: the meter lights,
// the A/B switch changes what is heard, and the picture keeps running meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, waitFor } from './harness.mjs';
import { ff, pattern, tone, H264 } from '../page/e2e/media.mjs';

const LIT = `[...document.querySelectorAll('#meter i')].filter((i) => i.className).length`;

/** A fresh host with the clip chosen in the file input and imported. */
async function hostWithClip(clip) {
  const host = await startHost();
  try {
    await host.waitForStudio();
    assert.equal(await host.evaluate(`document.querySelectorAll('#meter i').length`), 30);
    const { DOM } = host.client;
    const { root } = await DOM.getDocument();
    const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#file' });
    await DOM.setFileInputFiles({ nodeId, files: [clip] });
    await waitFor(() => host.evaluate(`/bereit/.test(document.getElementById('status').textContent)`), { timeout: 60000, what: 'the import' });
  } catch (e) {
    await host.close();
    throw e;
  }
  return host;
}


/** Waits for the host's meter to show a count in [lo, hi] on five readings in a row. */
function meterSettles(host, lo, hi, what) {
  let run = 0;
  return waitFor(async () => {
    const k = await host.evaluate(LIT);
    run = k >= lo && k <= hi ? run + 1 : 0;
    return run >= 5;
  }, { timeout: 20000, interval: 60, what });
}
test('the real host plays a clip through the live sound with a working meter and A/B switch', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qrn-hostsound-'));
  const clip = join(dir, 'tone.mp4');
  ff(...pattern(320, 180, 30), ...tone(30), ...H264, clip);
  const host = await hostWithClip(clip);
  try {

    // Improved clearly louder than the original: full strength, +4 dB make-up.
    await host.evaluate(`(() => {
      for (const [id, v] of [['aStrength', 100], ['aLoud', 100]]) {
        const r = document.getElementById(id);
        r.value = String(v);
        r.dispatchEvent(new Event('input', { bubbles: true }));
      }
      document.getElementById('play').click();
    })()`);
    await waitFor(() => host.evaluate(`!document.getElementById('video').paused && document.getElementById('video').currentTime > 0.5`),
      { what: 'playback' });
    const settles = (lo, hi, what) => meterSettles(host, lo, hi, what);
    // The tone's RMS is −21.1 dBFS: 17 segments as it is, more when improved.
    await settles(20, 27, 'the improved sound on the meter');

    await host.evaluate(`document.getElementById('abAudio').click()`);
    assert.deepEqual(await host.evaluate(`[document.getElementById('abAudio').textContent, document.getElementById('abAudio').getAttribute('aria-pressed')]`),
      ['Verbessert', 'true']);
    await settles(16, 18, 'the original sound on the meter');

    // The picture keeps moving while the sound runs through the graph.
    const shot = `(() => { const c = document.createElement('canvas'); c.width = 64; c.height = 36;
      c.getContext('2d').drawImage(document.getElementById('gl'), 0, 0, 64, 36); return c.toDataURL(); })()`;
    const [t0, a] = [await host.evaluate(`document.getElementById('video').currentTime`), await host.evaluate(shot)];
    await waitFor(async () => (await host.evaluate(`document.getElementById('video').currentTime`)) > t0 + 1, { what: 'time advancing' });
    assert.notEqual(await host.evaluate(shot), a, 'the preview shows new frames');

    await host.evaluate(`document.getElementById('abAudio').click()`);
    await settles(20, 27, 'the improved sound again');
    await host.evaluate(`document.getElementById('play').click()`);
    await waitFor(() => host.evaluate(`document.getElementById('video').paused`), { what: 'pause' });
    await settles(0, 0, 'a dark meter');
    assert.doesNotMatch(await host.evaluate(`document.getElementById('status').className`), /err/, 'no error shown');
  } finally {
    await host.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Multichannel sound whose left and right channels are silent: every layout reaches
// both sides of the improved and of the original sound.
const SURROUND = [
  ['5.1 sound with its voice in the centre', '5.1|FC=c0'],
  ['5.0 sound with its voice in the centre', '5.0|FC=c0'],
  ['7.1 sound with its voice in the centre', '7.1|FC=c0'],
  ['7.1 sound with a tone only in its side channels', '7.1|SL=c0|SR=c0'],
];
for (const [what, pan] of SURROUND) {
  test(`the real host plays ${what} through the live sound`, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qrn-hostsurround-'));
    const clip = join(dir, 'surround.mp4');
    ff(...pattern(320, 180, 30), ...tone(30), '-filter_complex', `[1:a]pan=${pan}[a]`, '-map', '0:v', '-map', '[a]', ...H264, clip);
    const host = await hostWithClip(clip);
    try {
      await host.evaluate(`document.getElementById('play').click()`);
      await waitFor(() => host.evaluate(`!document.getElementById('video').paused && document.getElementById('video').currentTime > 0.5`),
        { what: 'playback' });
      await meterSettles(host, 12, 30, `the improved ${what} on the meter`);
      // The −21 dBFS tone reaches both sides 3 dB down: about 15 segments as it is.
      await host.evaluate(`document.getElementById('abAudio').click()`);
      await meterSettles(host, 13, 17, `the original ${what} on the meter`);
    } finally {
      await host.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
