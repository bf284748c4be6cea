// An export is only as good as the renderer behind it: without a working context
// every picture comes out black.
import { gl, glOK } from '../gpu/renderer.js';
import { GL_LOST_TEXT, NO_GL_EXPORT_TEXT } from './jobcore.js';

/** Throws the German reason when the renderer cannot draw an export picture. */
export function assertDrawable() {
  if (!glOK) throw new Error(NO_GL_EXPORT_TEXT);
  if (gl.isContextLost()) throw new Error(GL_LOST_TEXT);
}
