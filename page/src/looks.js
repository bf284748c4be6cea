// Placeholder until its section lands.
export const LOOKS = [];
