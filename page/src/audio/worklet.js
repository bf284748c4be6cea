// The audio worklet scripts: gate.js and mixdown.js as they stand, as object URLs made
// once when the page starts and kept for the page's life (every context loads them
// from here).
import GATE from './gate.js' with { type: 'text' };
import MIXDOWN from './mixdown.js' with { type: 'text' };

const url = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));

export const gateURL = url(GATE);
export const mixdownURL = url(MIXDOWN);
