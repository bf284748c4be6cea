/** Sample rate (Hz) of every context of this page and of every export's sound. */
export const SR = 48000;
