// Pure geometry of the stage, apart from the DOM so it can be tested directly.

/**
 * Pointer x as a share 0..1 of the displayed picture: the largest picture-shaped
 * rectangle (aspect = width / height) centred in box {left, width, height}.
 */
export function contentShare(x, box, aspect) {
  let pw = box.width;
  if (box.width / aspect > box.height) pw = box.height * aspect;
  const v = (x - (box.left + (box.width - pw) / 2)) / pw;
  return Math.min(1, Math.max(0, v));
}

/**
 * Drawing size for a w × h picture shown contained in a box of bw × bh device
 * pixels: the picture's shape at the size it takes on screen, never above its own.
 * A box without size (not laid out yet) gives the picture's own size.
 */
export function shownSize(w, h, bw, bh) {
  if (!(bw > 0 && bh > 0)) return [w, h];
  const k = Math.min(1, bw / w, bh / h);
  return [Math.max(1, Math.round(w * k)), Math.max(1, Math.round(h * k))];
}
