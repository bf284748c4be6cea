// Placeholder until its section lands.
export function initClips() {}
export async function importFiles() {}
export async function selectClip() {}
