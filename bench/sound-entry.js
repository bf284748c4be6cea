// Bench build: the offline sound render and the levelling, reachable as window.__soundBench.
import { renderAudio } from '../page/src/audio/offline.js';
import { normalize, loudnessTarget, loudness } from '../page/src/audio/loudness.js';
import { DEF } from '../page/src/core/settings.js';

const channels = (b) => Array.from({ length: b.numberOfChannels }, (_, c) => b.getChannelData(c));

/**
 * Renders the file of input #benchFile: with the sound improvement on (chain and
 * levelling) or off (decode and resample only). Returns timings in ms and the result's shape.
 */
async function run(on) {
  const file = document.getElementById('benchFile').files[0];
  const s = { ...DEF, aOn: on };
  const t0 = performance.now();
  let buf;
  try {
    buf = await renderAudio({ file, s });
  } catch (e) {
    return { error: `${e.name}: ${e.message}`, ms: performance.now() - t0 };
  }
  const ms = performance.now() - t0;
  if (!buf) return { result: null, ms };
  const out = { ms, frames: buf.length, channels: buf.numberOfChannels, rate: buf.sampleRate };
  if (on) {
    // The levelling alone, once more on the finished sound (same passes, same cost).
    const t1 = performance.now();
    normalize(buf, loudnessTarget(s));
    out.normalizeMs = performance.now() - t1;
    out.loudness = loudness(channels(buf), buf.length);
  }
  return out;
}

window.__soundBench = { run };
