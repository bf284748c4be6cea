// Photo export: one photo through the preview renderer into a JPEG file.
import { render, uploadSrc, setCanvas, cv, gl } from '../gpu/renderer.js';
import { decodeUpright } from '../media/clips.js';
import { writeOut } from './writers.js';
import { JPGQ, PHOTO_FAILED_TEXT, photoSize } from './jobcore.js';
import { assertDrawable } from './glcheck.js';

const toJpeg = (canvas, q) => new Promise((r) => canvas.toBlob(r, 'image/jpeg', q));

/**
 * Exports photo c (a working clip record with the job's `s` and `auto`) as `name`
 * into folder `dir`, or as a download without one. Resolves with the name written,
 * the size and whether the photo had to be made smaller than it is.
 */
export async function exportPhoto(c, name, dir, qual) {
  assertDrawable();
  const bmp = await decodeUpright(c.file);
  const scratch = document.createElement('canvas');
  let blob, w, h;
  const [bw, bh] = [bmp.width, bmp.height];
  try {
    const limit = gl.getParameter(gl.MAX_TEXTURE_SIZE);
    ({ w, h } = photoSize(bmp.width, bmp.height, limit));
    // The GPU may give a smaller drawing buffer than asked for; the picture is then
    // scaled to what it gives instead of being cut off.
    setCanvas(w, h);
    if (gl.drawingBufferWidth < w || gl.drawingBufferHeight < h) {
      ({ w, h } = photoSize(bmp.width, bmp.height, limit, gl.drawingBufferWidth, gl.drawingBufferHeight));
      setCanvas(w, h);
    }
    scratch.width = w;
    scratch.height = h;
    scratch.getContext('2d').drawImage(bmp, 0, 0, w, h);
    bmp.close();
    uploadSrc(scratch, w, h);
    render(c.s, c.auto, {});
    assertDrawable();
    blob = await toJpeg(cv, JPGQ[qual] ?? JPGQ.high);
  } finally {
    bmp.close();
    scratch.width = 1;
    scratch.height = 1;
  }
  assertDrawable();
  if (!blob) throw new Error(PHOTO_FAILED_TEXT);
  const written = (await writeOut(blob, name, dir)) || name;
  return { name: written, w, h, reduced: w < bw || h < bh };
}
