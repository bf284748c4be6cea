// The sound chain and the offline render in chromium: the noise gate in its worklet,
// a chain without it, and renderAudio on clips made with ffmpeg.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBarePage } from './glpage.mjs';
import { ff, pattern, tone, H264, growSparse } from './media.mjs';

let s, dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-sound-'));
  const p = (n) => join(dir, n);
  ff(...pattern(160, 90, 3), ...tone(3), ...H264, p('tone.mp4'));
  ff(...pattern(160, 90, 2), ...H264, p('mute.mp4'));
  ff('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=2', '-c:a', 'pcm_s16le', p('mono44.wav'));
  // The same movie grown past what the web view reads in one piece.
  copyFileSync(p('tone.mp4'), p('big.mp4'));
  growSparse(p('big.mp4'), 1.5 * 2 ** 30);
  const route = (n, type) => [`/${n}`, { type, body: readFileSync(p(n)) }];
  s = await openBarePage({
    entry: 'sound-entry.js',
    body: '<input type="file" id="f" multiple>',
    extraRoutes: Object.fromEntries([
      route('tone.mp4', 'video/mp4'), route('mute.mp4', 'video/mp4'), route('mono44.wav', 'audio/wav'),
      ['/junk.mp4', { type: 'video/mp4', body: Buffer.alloc(4096, 7) }],
    ]),
  });
});
after(async () => {
  await s?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the gate in its worklet computes what the node maths compute', async () => {
  const r = await s.page.evaluate(async () => {
    const { SR, gateURL, GATE_NAME, gateQuantum, gateState } = T;
    const n = 128 * 400;
    const ctx = new OfflineAudioContext(2, n, SR);
    await ctx.audioWorklet.addModule(gateURL);
    const gate = new AudioWorkletNode(ctx, GATE_NAME, { outputChannelCount: [2] });
    gate.parameters.get('range').value = -40;
    const src = ctx.createConstantSource();
    src.offset.value = 0.001; // −60 dB, 14 dB under the threshold
    src.connect(gate).connect(ctx.destination);
    src.start();
    const out = await ctx.startRendering();
    // The same signal through the maths, quantum by quantum (a mono input).
    const st = gateState();
    const x = new Float32Array(128).fill(0.001);
    const ref = [new Float32Array(n), new Float32Array(n)];
    for (let q = 0; q < n / 128; q++) {
      const o = [new Float32Array(128), new Float32Array(128)];
      gateQuantum(st, [x], o, -46, -40, SR);
      ref[0].set(o[0], q * 128);
      ref[1].set(o[1], q * 128);
    }
    const diff = Math.max(...[0, 1].map((c) => out.getChannelData(c).reduce((m, v, i) => Math.max(m, Math.abs(v - ref[c][i])), 0)));
    return { diff, last: out.getChannelData(1)[n - 1] };
  });
  assert.equal(r.diff, 0);
  assert.ok(Math.abs(20 * Math.log10(r.last / 0.001) + 21) < 0.1, `settled near −21 dB: ${r.last}`);
});

test('buildChain with and without the gate: a quiet tone in speech mode is gated only with it', async () => {
  const r = await s.page.evaluate(async () => {
    const { SR, buildChain, setChain, gateURL, DEF } = T;
    const settings = { ...DEF, aMode: 'speech', aStrength: 100, aBg: 0, aComp: false };
    async function run(how) {
      const ctx = new OfflineAudioContext(2, SR, SR);
      if (how === 'no worklet') Object.defineProperty(ctx, 'audioWorklet', { value: undefined });
      const url = how === 'bad module' ? URL.createObjectURL(new Blob(['this is not javascript('], { type: 'text/javascript' })) : gateURL;
      const ch = await buildChain(ctx, url);
      setChain(ch, settings);
      const osc = ctx.createOscillator();
      osc.frequency.value = 1000;
      const quiet = ctx.createGain();
      quiet.gain.value = 0.002; // about −57 dBFS RMS
      osc.connect(quiet).connect(ch.input);
      ch.output.connect(ctx.destination);
      osc.start();
      const out = (await ctx.startRendering()).getChannelData(0);
      let sum = 0;
      for (let i = SR / 2; i < SR; i++) sum += out[i] * out[i];
      return { gate: !!ch.gate, db: 10 * Math.log10(sum / (SR / 2)) };
    }
    return { with: await run('gate'), bad: await run('bad module'), none: await run('no worklet') };
  });
  assert.equal(r.with.gate, true);
  assert.equal(r.bad.gate, false);
  assert.equal(r.none.gate, false);
  assert.ok(Math.abs(r.bad.db - r.none.db) < 0.01, 'both gate-less chains sound alike');
  // The gate takes about 1.5 × 11 dB off a tone 11 dB under its threshold.
  const cut = r.none.db - r.with.db;
  assert.ok(cut > 12 && cut < 20, `gate cut ${cut} dB`);
});

test('renderAudio: levelled 48 kHz stereo of the clip\'s length; no sound gives null', async () => {
  const r = await s.page.evaluate(async () => {
    const { renderAudio, fileAt, DEF, measure, loudnessTarget } = T;
    const info = (b) => b && { ch: b.numberOfChannels, rate: b.sampleRate, len: b.length, db: measure(b),
      same: b.getChannelData(0).every((v, i) => v === b.getChannelData(1)[i]) };
    const tone = await fileAt('/tone.mp4');
    const wav = await fileAt('/mono44.wav');
    const speechLoud = { ...DEF, aMode: 'speech', aLoud: 100 };
    return {
      music: info(await renderAudio({ file: tone, s: DEF })),
      speech: info(await renderAudio({ file: tone, s: speechLoud })),
      off: info(await renderAudio({ file: tone, s: { ...DEF, aOn: false } })),
      wavOn: info(await renderAudio({ file: wav, s: DEF })),
      wavOff: info(await renderAudio({ file: wav, s: { ...DEF, aOn: false } })),
      mute: await renderAudio({ file: await fileAt('/mute.mp4'), s: DEF }),
      junk: await renderAudio({ file: await fileAt('/junk.mp4'), s: DEF }),
      targets: [loudnessTarget(DEF), loudnessTarget(speechLoud)],
    };
  });
  assert.deepEqual(r.targets, [-14, -12]);
  for (const k of ['music', 'speech', 'off', 'wavOn', 'wavOff']) {
    assert.equal(r[k].ch, 2, k);
    assert.equal(r[k].rate, 48000, k);
  }
  // The AAC track may carry a few ms of padding; a WAV gives its exact length.
  for (const k of ['music', 'speech', 'off']) assert.ok(Math.abs(r[k].len / 48000 - 3) < 0.05, `${k}: ${r[k].len} frames`);
  assert.equal(r.wavOn.len, 96000);
  assert.equal(r.wavOff.len, 96000);
  assert.ok(Math.abs(r.music.db + 14) < 0.01, `music ${r.music.db}`);
  assert.ok(Math.abs(r.speech.db + 12) < 0.01, `speech ${r.speech.db}`);
  assert.ok(Math.abs(r.wavOn.db + 14) < 0.01, `wav ${r.wavOn.db}`);
  // Sound off: the tone as made (amplitude 1/8: −21.1 dB), unlevelled; mono feeds both sides.
  assert.ok(Math.abs(r.off.db + 21.07) < 0.3, `off ${r.off.db}`);
  assert.ok(Math.abs(r.wavOff.db + 21.07) < 0.05, `wav off ${r.wavOff.db}`);
  assert.equal(r.wavOff.same, true);
  assert.equal(r.mute, null);
  assert.equal(r.junk, null);
});

test('renderAudio of a movie too large to read whole: the same sound, from its sound track alone', async () => {
  await s.page.setInputFiles('#f', [join(dir, 'big.mp4')]);
  const r = await s.page.evaluate(async () => {
    const { renderAudio, fileAt, DEF } = T;
    const big = document.getElementById('f').files[0];
    const small = await fileAt('/tone.mp4');
    const sum = (b) => [0, 1].map((c) => b.getChannelData(c).reduce((a, v) => a + Math.abs(v), 0));
    // Note every read of the large file.
    const reads = [];
    const orig = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () { reads.push(this.size); return orig.call(this); };
    let a;
    try {
      a = await renderAudio({ file: big, s: DEF });
    } finally {
      Blob.prototype.arrayBuffer = orig;
    }
    const b = await renderAudio({ file: small, s: DEF });
    return { size: big.size, largest: Math.max(...reads), big: [a.length, ...sum(a)], small: [b.length, ...sum(b)] };
  });
  assert.equal(r.size, 1.5 * 2 ** 30);
  assert.ok(r.largest < 2 ** 20, `largest read ${r.largest} bytes`);
  assert.deepEqual(r.big, r.small);
});
