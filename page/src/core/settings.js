// The settings model: defaults, key lists and apply-to-all. Pure: it holds no state,
// and node tests import it without a document.

/** Defaults of a clip's settings record, in key order. Never changed. */
export const DEF = Object.freeze({
  look: 'clean',
  lookAmt: 100,
  material: 'rec709',
  aOn: true,
  aMode: 'music',
  aStrength: 70,
  aSpeech: 70,
  aBg: 15,
  aWarm: 50,
  aSib: 40,
  aBass: 50,
  aClar: 50,
  aLoud: 50,
  aComp: true,
  aHum: false,
  xExp: true,
  xExpAmt: 60,
  xWb: true,
  xWbAmt: 40,
  xCon: false,
  xConAmt: 50,
  xDen: true,
  xDenAmt: 30,
  xSharp: true,
  xSharpAmt: 15,
});

/** Slider keys. */
export const RANGES = Object.freeze(['lookAmt', 'aStrength', 'aSpeech', 'aBg', 'aWarm', 'aSib', 'aBass', 'aClar', 'aLoud',
  'xExpAmt', 'xWbAmt', 'xConAmt', 'xDenAmt', 'xSharpAmt']);
/** Switch keys. */
export const TOGGLES = Object.freeze(['aOn', 'aComp', 'aHum', 'xExp', 'xWb', 'xCon', 'xDen', 'xSharp']);
/** Segment group keys. */
export const SEGS = Object.freeze(['material', 'aMode']);

/** A record of its own: all values are plain, so a copy key by key is a full copy. */
export const copyRec = (r) => ({ ...r });

/**
 * Gives every clip a fresh copy of rec, each keeping its own material (its auto
 * values and captures stay beside the record). Returns the number of clips.
 */
export function applyToAll(clips, rec) {
  const src = copyRec(rec);
  for (const c of clips) c.s = { ...src, material: c.s ? c.s.material : src.material };
  return clips.length;
}

export const applyAllMsg = (n) =>
  `Look & Einstellungen auf alle ${n} Clips übertragen. Belichtung und Farbe bleiben pro Clip automatisch angepasst.`;
