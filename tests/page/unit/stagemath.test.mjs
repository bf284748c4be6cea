import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contentShare, shownSize } from '../../../page/src/core/stagemath.js';

test('divider position: share of the displayed picture, clamped to 0..1', () => {
  const wide = { left: 100, width: 1000, height: 400 }; // a 9:16 picture is 225 wide, from 487.5
  const portrait = 9 / 16;
  const cases = [
    [wide, portrait, 487.5, 0],
    [wide, portrait, 600, 0.5],
    [wide, portrait, 712.5, 1],
    [wide, portrait, 150, 0], // left of the picture
    [wide, portrait, 1000, 1], // right of it
    [{ left: 0, width: 800, height: 450 }, 16 / 9, 200, 0.25], // the picture fills the box
    [{ left: 0, width: 800, height: 900 }, 16 / 9, 600, 0.75], // taller box: width still decides
  ];
  for (const [box, a, x, want] of cases) assert.equal(contentShare(x, box, a), want, `${x} in ${JSON.stringify(box)}`);
});

test('preview drawing size: the picture as large as it is shown, never above its own size', () => {
  const cases = [
    [[1920, 1080, 960, 540], [960, 540], 'fills the box'],
    [[1920, 1080, 1000, 900], [1000, 563], 'width decides, shape kept'],
    [[720, 1280, 1200, 675], [380, 675], 'portrait in a wide box: height decides'],
    [[320, 180, 1280, 720], [320, 180], 'small source: its own size'],
    [[1920, 1080, 0, 0], [1920, 1080], 'box not laid out yet'],
    [[1920, 1080, 1.4, 0.6], [1, 1], 'tiny box: at least one pixel'],
  ];
  for (const [args, want, what] of cases) assert.deepEqual(shownSize(...args), want, what);
});
