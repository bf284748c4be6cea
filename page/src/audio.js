// Live sound: the audio chain and the live monitor are not part of this build yet.
// Controls call applyAudio after every sound edit; it becomes the live monitor's setter.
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
