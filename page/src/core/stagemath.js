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
