// What the preview shows: the selected clip's picture (the player or the photo
// canvas) or, with nothing selected, the sample picture, drawn through the renderer.
import { $ } from '../ui/dom.js';
import { session, currentClip, S, A } from '../core/session.js';
import { shownSize } from '../core/stagemath.js';
import { cv, render, setCanvas } from '../gpu/renderer.js';

/** Canvas with the selected photo (at most 2560 px on its long side). */
export const photoCv = document.createElement('canvas');

/** Compare view: left of the divider the untreated picture. */
export const compare = { on: true, split: 0.5 };

/** The preview player. */
export const player = () => $('video');

/** The current preview source: the sample picture, the photo canvas or the preview player. */
export function srcEl() {
  const c = currentClip();
  if (!c) return session.sample;
  return c.kind === 'photo' ? photoCv : player();
}

/** Size of the current preview source in pixels; [0, 0] while it has none. */
export function srcDims() {
  const el = srcEl();
  if (!el) return [0, 0];
  if (el instanceof HTMLVideoElement) return [el.videoWidth, el.videoHeight];
  if (el instanceof HTMLImageElement) return [el.naturalWidth, el.naturalHeight];
  return [el.width, el.height];
}

/**
 * Draws the preview from the current selection at the size the canvas takes on
 * screen (the texel steps stay the source's); uploads nothing.
 */
export function draw() {
  if (session.exporting || !cv) return;
  const el = srcEl();
  if (!el) return;
  const [w, h] = srcDims();
  if (!w) return;
  const r = cv.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  setCanvas(...shownSize(w, h, r.width * dpr, r.height * dpr));
  render(S(), A(), { split: compare.on ? compare.split : 0 });
}
