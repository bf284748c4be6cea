// Offline sound of one clip for the export: decoded whole, rendered at 48 kHz stereo
// through a fresh chain with the clip's settings, then levelled and limited.
import { SR } from './rate.js';
import { buildChain, buildMixdown, setChain, chainLatency } from './chain.js';
import { gateURL, mixdownURL } from './worklet.js';
import { normalize, loudnessTarget } from './loudness.js';
import { soundSource, MAX_SOUND_MINUTES, tooLongText } from './source.js';
import { soundTrackInfo } from './mp4sound.js';

export { SR };

/** Why a file with a sound track is exported silent. */
export const UNSUPPORTED_SOUND_TEXT = 'Tonformat wird nicht unterstützt';
/** Sound that decodes this much shorter than its track presents is taken as cut off. */
export const SHORT_SOUND_SECONDS = 0.1;
export const partialSoundText = (name, seconds) =>
  `Der Ton von „${name}“ ließ sich ab Sekunde ${(Math.floor(seconds * 10) / 10).toFixed(1).replace('.', ',')} nicht lesen.`;

/** frames of buf from `from` on, without copying: what the sink and the levelling read. */
function tail(buf, from, frames) {
  const chs = Array.from({ length: buf.numberOfChannels }, (_, c) => buf.getChannelData(c).subarray(from, from + frames));
  return {
    numberOfChannels: chs.length, length: frames, sampleRate: buf.sampleRate, duration: frames / buf.sampleRate,
    getChannelData: (c) => chs[c],
  };
}

/**
 * Resolves with the clip's rendered sound (2 channels at SR: an AudioBuffer, or
 * one's frames from the chain's latency on), or null when its file holds no sound
 * that the web view can decode; `mute(why)` then hears why when the file has a sound
 * track. `clip` needs `file` and `s` (the settings record applied); `dur` (s), when
 * known, tells a sound too long to decode from a file without sound. Rejects with a
 * German message when sound is there but cannot be read, whole or in part.
 */
export async function renderAudio(clip, mute = () => {}) {
  const s = clip.s;
  const bytes = await soundSource(clip.file);
  if (!bytes) return null;
  // Before decoding, which takes the bytes over.
  const whole = new Uint8Array(bytes);
  const track = await soundTrackInfo(async (a, b) => whole.subarray(a, b), whole.length).catch(() => undefined);
  let decoded;
  try {
    decoded = await new OfflineAudioContext(2, SR, SR).decodeAudioData(bytes);
  } catch (e) {
    if (clip.dur > MAX_SOUND_MINUTES * 60) throw new Error(tooLongText(clip.file.name, clip.dur));
    console.info('no decodable sound', e);
    if (track) mute(UNSUPPORTED_SOUND_TEXT);
    return null;
  }
  // This engine's decoder stops at a damaged packet and hands back what came before.
  if (track && decoded.duration < track.seconds - SHORT_SOUND_SECONDS) {
    throw new Error(partialSoundText(clip.file.name, decoded.duration));
  }
  // This engine's decoder skips what the sound's edit list hides but not the empty
  // edit that starts it late; the players do start it late.
  const delay = track ? Math.round(track.delay * SR) : 0;
  const len = Math.max(1, decoded.length + delay);
  const lat = s.aOn ? await chainLatency(SR) : 0;
  const ctx = new OfflineAudioContext(2, len + lat, SR);
  const src = ctx.createBufferSource();
  src.buffer = decoded;
  // Every channel counts, with processing on and off.
  const down = await buildMixdown(ctx, mixdownURL);
  src.connect(down);
  if (s.aOn) {
    const ch = await buildChain(ctx, gateURL);
    setChain(ch, s);
    down.connect(ch.input);
    ch.output.connect(ctx.destination);
  } else {
    down.connect(ctx.destination);
  }
  src.start(delay / SR);
  const rendered = await ctx.startRendering();
  const out = lat ? tail(rendered, lat, len) : rendered;
  if (s.aOn) normalize(out, loudnessTarget(s));
  return out;
}
