// Offline sound of one clip for the export: decoded whole, rendered at 48 kHz stereo
// through a fresh chain with the clip's settings, then levelled and limited.
import { SR } from './rate.js';
import { buildChain, setChain } from './chain.js';
import { gateURL } from './worklet.js';
import { normalize, loudnessTarget } from './loudness.js';
import { soundSource, MAX_SOUND_MINUTES, tooLongText } from './source.js';

export { SR };

/**
 * Resolves with the clip's rendered sound (an AudioBuffer of 2 channels at SR), or
 * null when its file holds no sound that the web view can decode. `clip` needs
 * `file` and `s` (the settings record applied); `dur` (s), when known, tells a
 * sound too long to decode from a file without sound. Rejects with a German
 * message when sound is there but cannot be read.
 */
export async function renderAudio(clip) {
  const s = clip.s;
  const bytes = await soundSource(clip.file);
  if (!bytes) return null;
  let decoded;
  try {
    decoded = await new OfflineAudioContext(2, SR, SR).decodeAudioData(bytes);
  } catch (e) {
    if (clip.dur > MAX_SOUND_MINUTES * 60) throw new Error(tooLongText(clip.file.name, clip.dur));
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
