// Start sequence of the studio page.
export function start() {}
