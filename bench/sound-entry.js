// Bench build: the offline sound render and the levelling, reachable as window.__soundBench.
import { renderAudio } from '../page/src/audio/offline.js';
import { soundSource } from '../page/src/audio/source.js';
import { normalize, loudnessTarget, loudness } from '../page/src/audio/loudness.js';
import { DEF } from '../page/src/core/settings.js';

const channels = (b) => Array.from({ length: b.numberOfChannels }, (_, c) => b.getChannelData(c));

/**
 * Renders the file of input #benchFile with the sound improvement on (chain and
 * levelling) or off (decode and resample only). Returns timings in ms: reading the
 * sound alone, the whole render, and the levelling alone; and the result's shape.
 */
async function run(on) {
  const file = document.getElementById('benchFile').files[0];
  const s = { ...DEF, aOn: on };
  const out = {};
  try {
    let t = performance.now();
    out.readMs = (await soundSource(file)) ? performance.now() - t : 0;
    t = performance.now();
    const buf = await renderAudio({ file, s });
    out.ms = performance.now() - t;
    if (!buf) return { ...out, result: null };
    Object.assign(out, { frames: buf.length, channels: buf.numberOfChannels, rate: buf.sampleRate });
    if (on) {
      // The levelling once more on the finished sound: the same passes, the same cost.
      t = performance.now();
      normalize(buf, loudnessTarget(s));
      out.normalizeMs = performance.now() - t;
      out.loudness = loudness(channels(buf), buf.length);
    }
  } catch (e) {
    out.error = `${e.name}: ${e.message}`;
  }
  return out;
}

window.__soundBench = { run };
