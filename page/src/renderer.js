// Placeholder until its section lands.
export function draw() {}
