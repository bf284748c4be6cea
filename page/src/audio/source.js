// What a clip's sound is decoded from: the whole file as read, or, for a movie file
// too large to read in one piece, its sound track alone. Sound that is there but
// cannot be read fails with a German message; it never turns into silence.
import { soundTrackMp4 } from './mp4sound.js';

/** Files up to this size are read whole; the web view cannot read much more in one piece. */
export const WHOLE_FILE = 2 ** 30;
/** The longest sound one buffer of the web view holds at 48 kHz, rounded down (about 186 min). */
export const MAX_SOUND_MINUTES = 180;

export const readFailedText = (name) => `„${name}“ ließ sich nicht lesen. Ist die Datei noch da?`;
export const tooLargeText = (name) => `Der Ton von „${name}“ ließ sich nicht laden: Die Datei ist zu groß, um sie am Stück zu lesen.`;
export const tooLongText = (name, seconds) =>
  `Der Ton von „${name}“ ist zu lang für den Export: ${Math.ceil(seconds / 60)} Minuten, höchstens ${MAX_SOUND_MINUTES}.`;

/**
 * Resolves with an ArrayBuffer to decode, or null for a movie file without a sound
 * track. Files above `whole` bytes that are movie files give up only their sound track.
 */
export async function soundSource(file, whole = WHOLE_FILE) {
  if (file.size > whole) {
    const read = async (a, b) => {
      try {
        return new Uint8Array(await file.slice(a, b).arrayBuffer());
      } catch (e) {
        console.error(e);
        throw new Error(readFailedText(file.name));
      }
    };
    const track = await soundTrackMp4(read, file.size);
    if (track === null) return null;
    if (track) {
      if (track.seconds > MAX_SOUND_MINUTES * 60) throw new Error(tooLongText(file.name, track.seconds));
      return track.bytes.buffer;
    }
  }
  try {
    return await file.arrayBuffer();
  } catch (e) {
    console.error(e);
    throw new Error(file.size > whole ? tooLargeText(file.name) : readFailedText(file.name));
  }
}
