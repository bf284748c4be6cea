// Placeholder until its section lands.
export function renderStrip() {}
export function applyFormat() {}
