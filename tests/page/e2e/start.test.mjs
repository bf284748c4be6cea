import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openStudio } from './harness.mjs';

test('studio page loads with the product title and no script error', async () => {
  const s = await openStudio();
  try {
    assert.equal(await s.page.title(), 'Quarnelo');
    assert.equal(await s.page.evaluate(() => typeof window.MP4Box === 'object' && typeof window.Mp4Muxer === 'object'), true);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
