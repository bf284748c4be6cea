// Live sound: the audio chain and the live monitor are not part of this build yet.
// Controls call applyAudio after every sound edit; it becomes the live monitor's setter.
export function applyAudio() {}
