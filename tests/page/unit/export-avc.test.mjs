import { test } from 'node:test';
import assert from 'node:assert/strict';
import { avcParamSets, withParamSets } from '../../../page/src/export/encode.js';

const hex = (s) => Uint8Array.from(s.match(/../g), (h) => parseInt(h, 16));
// Descriptions one encoder gave its first and a later key frame: other parameter set ids.
const FIRST = '01420314ffe1000f6742c0148c8d40a0cbcf00f08846a001000468ce3c80';
const LATER = '01420314ffe1000f6742c0144323502832f3c03c2211a80100046848e3c8';
const SPS_LATER = '6742c0144323502832f3c03c2211a8';
const PPS_LATER = '6848e3c8';

test('parameter sets of a description, length-prefixed as the samples are', () => {
  assert.deepEqual(avcParamSets(hex(LATER)), hex('0000000f' + SPS_LATER + '00000004' + PPS_LATER));
  // Two-byte lengths (lengthSizeMinusOne 1), given as a DataView.
  const two = hex('01420314fde1000f' + SPS_LATER + '010004' + PPS_LATER);
  assert.deepEqual(avcParamSets(new DataView(two.buffer)), hex('000f' + SPS_LATER + '0004' + PPS_LATER));
  for (const bad of ['', '01420314ff', '01420314ffe10020' + SPS_LATER, '02420314ffe1000f' + SPS_LATER + '0100' + '04' + PPS_LATER]) {
    assert.equal(avcParamSets(hex(bad || '00').subarray(bad ? 0 : 1)), null, bad);
  }
});

test('a key frame carries its parameter sets only when they differ from the first', () => {
  const frame = hex('000000f865b80004');
  const st = { desc: null };
  assert.equal(withParamSets(st, frame, undefined), frame, 'no description: as it is');
  assert.equal(withParamSets(st, frame, hex(FIRST).buffer), frame, 'the first is kept in the file');
  assert.equal(withParamSets(st, frame, hex(FIRST)), frame, 'the same again: as it is');
  const later = hex('0000000f' + SPS_LATER + '00000004' + PPS_LATER + '000000f865b80004');
  assert.deepEqual(withParamSets(st, frame, hex(LATER)), later);
  assert.deepEqual(withParamSets(st, frame, undefined), later, 'unnamed: the latest description still holds');
  assert.equal(withParamSets(st, frame, hex(FIRST)), frame, 'back to the first: as it is');
});
