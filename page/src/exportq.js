// Render queue seam: the export side is not part of this build yet.
// Controls call updateExportBtn after an export choice; start-up calls renderQueue.
export function updateExportBtn() {}
export function renderQueue() {}
