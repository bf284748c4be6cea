// The studio's session: the clip list, the selection and what the selection shows,
// kept for the life of the page and never stored. Views learn of changes through
// `on`, so that none of them has to call another.
import { DEF, copyRec } from './settings.js';
import { IDENTITY_AUTO } from './analysis.js';

export const session = {
  clips: [],   // clip records, in strip order
  cur: -1,     // index of the selected clip in clips, -1 when none
  draft: copyRec(DEF), // settings record edited while no clip is selected
  sample: null,        // image element of the sample picture loaded last
  sampleAuto: IDENTITY_AUTO, // auto values of the sample picture
  exporting: false, // an export owns the canvas; the preview does not redraw
  importing: false, // an import run is under way; drops and export buttons wait for it
};

/** The selected clip record, or null. */
export const currentClip = () => session.clips[session.cur] || null;

/** Settings record of the current selection. */
export const S = () => currentClip()?.s || session.draft;

/** Auto values of the current selection. */
export const A = () => currentClip()?.auto || session.sampleAuto;

/**
 * Change topics, each fired after the change is made:
 *   clips    – the list, its order or a clip's record changed
 *   select   – another clip (or none) is selected and loaded for the preview
 *   settings – a value of the current settings record changed
 *   picture  – the preview picture changed (a seek, a pause, a new sample, a new material)
 *   export   – an export choice changed
 */
const subs = new Map();

export function on(topic, fn) {
  if (!subs.has(topic)) subs.set(topic, []);
  subs.get(topic).push(fn);
}

export function notify(topic) {
  for (const fn of subs.get(topic) || []) fn();
}
