// The real host imports clips and a photo from the file chooser and previews them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { startHost, waitFor } from './harness.mjs';
import { fixtures } from '../page/e2e/media.mjs';

test('the real host imports a clip, a WebM and an oriented photo, previews, selects, sorts and removes', async (t) => {
  const fx = fixtures();
  const host = await startHost();
  try {
    await host.waitForStudio();
    const { DOM } = host.client;
    const { root } = await DOM.getDocument();
    const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#file' });
    await DOM.setFileInputFiles({ nodeId, files: [fx.mp4, fx.webm, fx.jpeg, fx.randomMp4] });
    const status = await waitFor(() => host.evaluate(`(() => {
      const s = document.getElementById('status');
      return /bereit/.test(s.textContent) && [s.className, s.textContent];
    })()`), { timeout: 60000, what: 'the import summary' });
    assert.deepEqual(status, ['st err', '2 Videos und 1 Foto bereit. 1 Datei konnte der Browser nicht öffnen (HEIC/RAW bitte als JPG).']);

    const recs = await host.evaluate(`window.__qrn.clips().map((c) => [c.name, c.kind, c.w, c.h, c.raw.length])`);
    assert.deepEqual(recs, [
      ['clip.mp4', 'video', 320, 180, 8],
      ['clip.webm', 'video', 320, 180, 8],
      ['photo.jpg', 'photo', 180, 320, 1], // orientation tag applied by this engine too
    ]);
    const tiles = await host.evaluate(`[...document.querySelectorAll('#clips .clip')].map((t) =>
      [t.querySelector('.no').textContent, t.querySelector('.du').textContent, t.getAttribute('aria-current')])`);
    assert.deepEqual(tiles, [['01', '0:03 · 16:9', 'true'], ['02', '0:03 · 16:9', 'false'], ['03', 'Foto · 9:16', 'false']]);

    // The first clip stands on the stage: a lit 320 × 180 preview, play enabled.
    const stage = await waitFor(() => host.evaluate(`(() => {
      const gl = document.getElementById('gl');
      if (gl.width !== 320) return null;
      const c = document.createElement('canvas');
      c.width = gl.width; c.height = gl.height;
      const g = c.getContext('2d');
      g.drawImage(gl, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
      return { size: [gl.width, gl.height], lit: sum > 0, play: !document.getElementById('play').disabled,
        tag: document.getElementById('fmtTag').textContent };
    })()`), { what: 'the clip on the stage' });
    assert.deepEqual(stage, { size: [320, 180], lit: true, play: true, tag: 'Querformat16:9 · 320×180' });

    const png = await host.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    if (process.env.QRN_KEEP_SHOT) {
      writeFileSync(process.env.QRN_KEEP_SHOT, png);
      t.diagnostic(`screenshot: ${process.env.QRN_KEEP_SHOT}`);
    }

    // Select the photo by its tile, sort it to the front by a strip drag, remove the WebM.
    const names = `[...document.querySelectorAll('#clips .clip')].map((t) =>
      t.querySelector('.nm').textContent + (t.getAttribute('aria-current') === 'true' ? '*' : ''))`;
    await host.evaluate(`document.querySelector('#clips .clip:nth-child(3)').click()`);
    await waitFor(() => host.evaluate(`document.getElementById('time').textContent === 'Foto'
      && document.querySelector('#clips .clip:nth-child(3)').getAttribute('aria-current') === 'true'`), { what: 'the photo selected' });
    assert.equal(await host.evaluate(`document.getElementById('play').disabled`), true);
    await host.evaluate(`(() => {
      const [a, , c] = document.querySelectorAll('#clips .clip');
      const dt = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      fire(c, 'dragstart'); fire(a, 'dragover'); fire(a, 'drop'); fire(c, 'dragend');
    })()`);
    assert.deepEqual(await host.evaluate(names), ['photo.jpg*', 'clip.mp4', 'clip.webm']);
    await host.evaluate(`document.querySelector('#clips .clip:nth-child(3) .x').click()`);
    assert.deepEqual(await host.evaluate(names), ['photo.jpg*', 'clip.mp4']);
    assert.deepEqual(await host.evaluate(`[...document.querySelectorAll('#clips .no')].map((e) => e.textContent)`), ['01', '02']);
  } finally {
    await host.close();
    fx.cleanup();
  }
});
