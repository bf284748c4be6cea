// Clip list rules without any DOM: which files are taken, where a video is
// sampled, the import texts, and how the selection follows list changes.

export const PHOTO_EXT = ['.jpg', '.jpeg', '.png', '.webp', '.heic', '.heif', '.avif', '.bmp', '.gif'];
export const VIDEO_EXT = ['.mov', '.mp4', '.m4v', '.webm', '.mkv'];

const endsWithAny = (name, exts) => {
  const n = String(name || '').toLowerCase();
  return exts.some((e) => n.endsWith(e));
};

/** A file is read as a photo when its type or its name says so, whatever else holds. */
export function isPhotoFile(f) {
  return String(f?.type || '').startsWith('image/') || endsWithAny(f?.name, PHOTO_EXT);
}

export function isVideoFile(f) {
  return String(f?.type || '').startsWith('video/') || endsWithAny(f?.name, VIDEO_EXT);
}

export const isAccepted = (f) => isPhotoFile(f) || isVideoFile(f);

export const THUMB_W = 264;
export const THUMB_H = 148;

/** Where a w × h picture lands when fitted whole onto the thumbnail. */
export function thumbFit(w, h) {
  const a = w / h;
  let dw, dh;
  if (a > THUMB_W / THUMB_H) { dw = THUMB_W; dh = THUMB_W / a; } else { dh = THUMB_H; dw = THUMB_H * a; }
  return { x: (THUMB_W - dw) / 2, y: (THUMB_H - dh) / 2, w: dw, h: dh };
}

/** Seek positions of the analysis: the middles of n equal slices, never past the last frame. */
export function samplePositions(dur) {
  const n = dur > 2 ? 8 : 3;
  const out = [];
  for (let k = 0; k < n; k++) out.push(Math.max(0, Math.min(dur - 0.05, (dur * (k + 0.5)) / n)));
  return out;
}

/** Index of the sample position whose frame becomes the thumbnail. */
export const thumbIndex = (n) => Math.floor(n / 2);

/**
 * Why a loaded video cannot be analysed, or null when it can. An endless or unknown
 * duration gives no seek positions; a picture without size gives no captures.
 */
export function videoMetaProblem(dur, w, h) {
  if (!Number.isFinite(dur)) return 'Die Länge des Videos ist unbekannt.';
  if (!(w > 0 && h > 0)) return 'Die Datei enthält kein Bild.';
  return null;
}

export const workingHtml = (k, n) => `<span class="spin"></span>Lade ${k} von ${n} und analysiere …`;

export const NO_FILES_TEXT = 'Bitte Videos oder Fotos reinziehen.';
export const EMPTY_TEXT = 'Erst Clips hinzufügen.';

/** Summary after an import run: counts cover the whole list; slog and failed this run. */
export function importSummary({ videos, photos, slog = 0, failed = 0 }) {
  const parts = [];
  if (videos > 0) parts.push(`${videos} Video${videos === 1 ? '' : 's'}`);
  if (photos > 0) parts.push(`${photos} Foto${photos === 1 ? '' : 's'}`);
  let t = `${parts.join(' und ')} bereit.`;
  if (slog > 0) t += ` ${slog}× S-Log3 erkannt und umgewandelt.`;
  if (failed > 0) t += ` ${failed} Datei${failed === 1 ? '' : 'en'} konnte der Browser nicht öffnen (HEIC/RAW bitte als JPG).`;
  return t;
}

/**
 * Selection index after clip i was removed while c was selected; len is the new
 * list length. The same clip stays selected when it is still there; a removed
 * selection passes to its follower, or to the new last clip.
 */
export function selectionAfterRemoval(i, c, len) {
  if (len === 0) return -1;
  if (i < c) return c - 1;
  if (i === c) return i < len ? i : len - 1;
  return c;
}

const validIndex = (k, len) => Number.isInteger(k) && k >= 0 && k < len;

/**
 * Moves list[from] to index `to` of the shortened list, in place. Returns the new
 * index of the record that stood at `cur` (−1 stays −1), or null when nothing moves
 * (same index, or an index outside the list).
 */
export function moveInList(list, from, to, cur) {
  if (from === to || !validIndex(from, list.length) || !validIndex(to, list.length)) return null;
  const sel = cur >= 0 ? list[cur] : null;
  const [item] = list.splice(from, 1);
  list.splice(to, 0, item);
  return sel ? list.indexOf(sel) : -1;
}

/**
 * Object URLs of clips. A clip's URL stays valid while the clip is in the list or
 * anything (a queued job) holds it; the last of these to let go releases it.
 * This is the only place where clip URLs are revoked.
 */
export function createUrlKeeper(revoke) {
  const holds = new Map(); // clip → number of holders
  const retired = new WeakSet();
  const release = (c) => {
    if (c?.url && retired.has(c) && !holds.get(c)) { revoke(c.url); c.url = null; }
  };
  return {
    hold(c) { holds.set(c, (holds.get(c) || 0) + 1); },
    drop(c) {
      const n = (holds.get(c) || 0) - 1;
      if (n > 0) holds.set(c, n); else holds.delete(c);
      release(c);
    },
    /** The clip left the list. */
    retire(c) { retired.add(c); release(c); },
    held: (c) => holds.get(c) || 0,
  };
}
