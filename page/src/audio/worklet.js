// The noise gate's worklet script: gate.js as it stands, as an object URL made once
// when the page starts and kept for the page's life (every chain loads it from here).
import GATE from './gate.js' with { type: 'text' };

export const gateURL = URL.createObjectURL(new Blob([GATE], { type: 'text/javascript' }));
