// The sound path for a native host without AudioEncoder: the video half and a WAV
// side file go through the native file bridge (a fake one in memory), which joins them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBarePage } from './glpage.mjs';
import { ff } from './media.mjs';

let dir;
let pg;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-pcm-'));
  const p = (n) => join(dir, n);
  ff('-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', p('short.mp4'));
  pg = await openBarePage({
    entry: 'export-entry.js',
    body: '<canvas id="gl"></canvas>',
    extraRoutes: { '/short.mp4': { type: 'video/mp4', body: readFileSync(p('short.mp4')) } },
    initScript: () => {
      window.webkit = { messageHandlers: { qrn: { postMessage: (m) => window.__bridge(m) } } };
      delete window.AudioEncoder;
    },
  });
});

after(async () => {
  await pg?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('sound as a WAV side file beside the video half, joined by the host', async () => {
  const r = await pg.page.evaluate(async () => {
    const b = T.memBridge(true);
    b.files.set('/out/01.mp4', new Uint8Array(1)); // taken: the output gets a free name
    const res = await T.exportClips([['/short.mp4', 2]], { dir: b.dir });
    const names = [...b.files.keys()];
    const wavName = names.find((n) => n.endsWith('-ton.wav'));
    const vidName = names.find((n) => n.endsWith('-bild.mp4'));
    const wav = b.files.get(wavName);
    const v = new DataView(wav.buffer);
    const samples = new Int16Array(wav.buffer.slice(44));
    const peak = (a, z) => { let m = 0; for (let i = a; i < z; i++) m = Math.max(m, Math.abs(samples[i])); return m; };
    return {
      res, names, wavName, vidName, wavLen: wav.length,
      riff: v.getUint32(4, true), data: v.getUint32(40, true),
      loudFirst: peak(0, 2 * 48000), quietLast: peak(2 * 48000 + 2 * 4800, samples.length),
      mux: b.sent.filter((m) => m.type === 'mux'),
      video: await T.inspect(new Blob([b.files.get(vidName)])),
      fopen: b.sent.filter((m) => m.type === 'fopen').map((m) => m.path),
      noAudioEnc: typeof AudioEncoder,
    };
  });
  assert.equal(r.noAudioEnc, 'undefined');
  assert.equal(r.res.error, undefined, JSON.stringify(r.res.error));
  assert.equal(r.res.fname, '01 (2).mp4');
  assert.match(r.vidName, /^\/out\/\.qrn-[0-9a-z]+-bild\.mp4$/);
  assert.equal(r.wavName, r.vidName.replace('-bild.mp4', '-ton.wav'));
  assert.deepEqual(r.fopen, [r.vidName, r.wavName], 'the output itself is made by the host');
  // 2 s of 16-bit stereo at 48 kHz: the tone for 1 s, then silence.
  assert.equal(r.wavLen, 44 + 2 * 48000 * 4);
  assert.equal(r.data, 2 * 48000 * 4);
  assert.equal(r.riff, 36 + 2 * 48000 * 4);
  assert.ok(r.loudFirst > 3000, String(r.loudFirst));
  assert.equal(r.quietLast, 0);
  assert.deepEqual(r.mux, [{ type: 'mux', video: r.vidName, audio: r.wavName, out: '/out/01 (2).mp4' }]);
  assert.deepEqual(r.video.tracks.map((t) => [t.type, t.n]), [['video', 50]]);
});

test('a join that the host refuses fails the export; no bridge folder, no sound export', async () => {
  const r = await pg.page.evaluate(async () => {
    const out = {};
    for (const ans of [false, '', 'kaputt', 1]) {
      const b = T.memBridge(ans);
      out[String(ans)] = (await T.exportClips([['/short.mp4', 2]], { dir: b.dir })).error?.message;
    }
    out.noFolder = await T.K.makeSink('01.mp4', 320, 180, 25, null, 'high').then(() => 'opened', (e) => e.message);
    return out;
  });
  assert.deepEqual(r, {
    false: 'Ton konnte nicht ins Video gepackt werden.',
    '': 'Ton konnte nicht ins Video gepackt werden.',
    kaputt: 'Ton konnte nicht ins Video gepackt werden: kaputt',
    1: 'Ton konnte nicht ins Video gepackt werden: 1',
    noFolder: 'Ton-Export geht hier nicht. Bitte Chrome nehmen.',
  });
});
