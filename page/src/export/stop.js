// The stop request shared by every export path, and the sink that is open.

/** A stopped export: not a failure, the job runner shows it as stopped. */
export class Cancelled extends Error {
  constructor() {
    super('gestoppt');
    this.name = 'Cancelled';
    this.cancelled = true;
  }
}

/** Set by the stop button, cleared by the job runner. */
export let cancelReq = false;
/** The open output of the fast export, or null. */
export let activeSink = null;

export function setCancel(v) {
  cancelReq = !!v;
}

export function setActiveSink(s) {
  activeSink = s;
}

/** Throws Cancelled when a stop was requested. */
export function chk() {
  if (cancelReq) throw new Cancelled();
}
