// Live sound: the audio chain and the live monitor are not part of this build yet.
// The page calls applyAudio after every sound edit and selection; it becomes the
// live monitor's setter.
import { on } from '../core/session.js';

export function applyAudio() {}

/** The live monitor's nodes once built (ctx, ch, wet, dry, out, ana, rec); empty until then. */
export const live = {};

/**
 * Resolves once the live monitor exists; rejects for good when it cannot be built.
 * Without a live monitor in this build there is nothing to build: the player's own
 * sound plays unprocessed.
 */
export function ensureLive() {
  return Promise.resolve();
}

/** Updates the level meter once per animation frame. */
export function meterTick() {}

/** Follows settings edits and selections; once at start. */
export function initLive() {
  on('settings', applyAudio);
  on('select', applyAudio);
}
