// Render queue seam: the export side is not part of this build yet.
import { on } from '../core/session.js';

/** Refreshes the add-to-queue, render and stop buttons. */
export function updateExportBtn() {}

/** Redraws the render queue list. */
export function renderQueue() {}

/** Follows the clip list and the export choices; once at start. */
export function initQueue() {
  on('clips', updateExportBtn);
  on('export', updateExportBtn);
  renderQueue();
  updateExportBtn();
}
