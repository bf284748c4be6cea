// Start sequence of the studio page.
import { initControls, loadUI } from './controls.js';

export function start() {
  initControls();
  loadUI();
}
