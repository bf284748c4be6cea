// Offline sound of one clip for the export: decoded whole, rendered at 48 kHz stereo
// through a fresh chain with the clip's settings, then levelled and limited.
import { SR } from './rate.js';
import { buildChain, setChain } from './chain.js';
import { gateURL } from './worklet.js';
import { normalize, loudnessTarget } from './loudness.js';

export { SR };

/**
 * Resolves with the clip's rendered sound (an AudioBuffer of 2 channels at SR), or
 * null when its file holds no sound that the web view can decode. `clip` needs
 * `file` (read whole) and `s` (the settings record applied).
 */
export async function renderAudio(clip) {
  const s = clip.s;
  let decoded;
  try {
    const bytes = await clip.file.arrayBuffer();
    decoded = await new OfflineAudioContext(2, SR, SR).decodeAudioData(bytes);
  } catch (e) {
    console.info('no decodable sound', e);
    return null;
  }
  const ctx = new OfflineAudioContext(2, Math.max(1, decoded.length), SR);
  const src = ctx.createBufferSource();
  src.buffer = decoded;
  if (s.aOn) {
    const ch = await buildChain(ctx, gateURL);
    setChain(ch, s);
    src.connect(ch.input);
    ch.output.connect(ctx.destination);
  } else {
    src.connect(ctx.destination);
  }
  src.start(0);
  const out = await ctx.startRendering();
  if (s.aOn) normalize(out, loudnessTarget(s));
  return out;
}
