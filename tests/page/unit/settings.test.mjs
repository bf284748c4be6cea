import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { session as st, S, A } from '../../../page/src/core/session.js';
import { DEF, RANGES, TOGGLES, SEGS, copyRec, applyToAll, applyAllMsg } from '../../../page/src/core/settings.js';

const EXPECTED_DEF = [
  ['look', 'clean'], ['lookAmt', 100], ['material', 'rec709'], ['aOn', true], ['aMode', 'music'],
  ['aStrength', 70], ['aSpeech', 70], ['aBg', 15], ['aWarm', 50], ['aSib', 40], ['aBass', 50],
  ['aClar', 50], ['aLoud', 50], ['aComp', true], ['aHum', false], ['xExp', true], ['xExpAmt', 60],
  ['xWb', true], ['xWbAmt', 40], ['xCon', false], ['xConAmt', 50], ['xDen', true], ['xDenAmt', 30],
  ['xSharp', true], ['xSharpAmt', 15],
];

const clip = (material, extra = {}) => ({
  kind: 'video', name: 'c', s: { ...DEF, material, ...extra },
  auto: { exp: 1.2, wb: [1, 1, 1], lo: 0.1, hi: 0.9 }, raw: [{ id: material }],
});

beforeEach(() => {
  st.clips = [];
  st.cur = -1;
  st.draft = copyRec(DEF);
});

test('DEF holds the 25 defaults in key order and cannot be changed', () => {
  assert.deepEqual(Object.entries(DEF), EXPECTED_DEF);
  assert.throws(() => { 'use strict'; DEF.lookAmt = 5; }, TypeError);
  assert.equal(DEF.lookAmt, 100);
});

test('key lists name every control key exactly once, look aside, each with a value of its kind', () => {
  const listed = [...RANGES, ...TOGGLES, ...SEGS];
  assert.equal(new Set(listed).size, listed.length, 'no key in two lists or twice in one');
  assert.deepEqual([...listed, 'look'].sort(), Object.keys(DEF).sort());
  for (const k of RANGES) assert.ok(Number.isInteger(DEF[k]) && DEF[k] >= 0 && DEF[k] <= 100, k);
  for (const k of TOGGLES) assert.equal(typeof DEF[k], 'boolean', k);
  for (const k of SEGS) assert.equal(typeof DEF[k], 'string', k);
  for (const l of [RANGES, TOGGLES, SEGS]) assert.ok(Object.isFrozen(l));
});

test('every listed key has its control in the markup, of the kind its list says', () => {
  const html = readFileSync(new URL('../../../page/index.html', import.meta.url), 'utf8');
  const tag = (id) => new RegExp(`<[^>]*\\bid="${id}"[^>]*>`).exec(html)?.[0] || '';
  for (const k of RANGES) assert.match(tag(k), /type="range"/, k);
  for (const k of TOGGLES) assert.match(tag(k), /type="checkbox"/, k);
  for (const k of SEGS) {
    assert.match(tag(k), /class="seg\b/, k);
    // The default is one of the group's buttons.
    const group = new RegExp(`id="${k}"[^>]*>(.*?)</div>`).exec(html)[1];
    assert.ok(group.includes(`data-v="${DEF[k]}"`), `${k}: ${DEF[k]}`);
  }
});

test('the draft starts as a copy of DEF, separate from it', async () => {
  // A fresh module instance shows the state right after script start.
  const fresh = await import(`../../../page/src/core/session.js?fresh=${Date.now()}`);
  assert.notEqual(fresh.session.draft, DEF);
  assert.deepEqual(fresh.session.draft, { ...DEF });
});

test('S and A follow the selection', () => {
  st.draft.lookAmt = 42;
  assert.equal(S(), st.draft);
  assert.equal(A(), st.sampleAuto);
  st.clips = [clip('rec709'), clip('slog3')];
  st.cur = 1;
  assert.equal(S(), st.clips[1].s);
  assert.equal(A(), st.clips[1].auto);
  st.clips = [];
  st.cur = -1;
  assert.equal(S().lookAmt, 42, 'the draft keeps what it had while no clip was selected');
});

test('apply-to-all gives every clip a fresh record and keeps material, auto values and captures', () => {
  const a = clip('slog3', { look: 'film', aBass: 90 });
  const b = clip('rec709', { xCon: true });
  const autos = [a.auto, b.auto], raws = [a.raw, b.raw];
  st.clips = [a, b];
  st.cur = 1;
  const cur = S();
  cur.look = 'warm'; cur.lookAmt = 35; cur.aMode = 'speech'; cur.aOn = false; cur.xExpAmt = 0;
  const n = applyToAll(st.clips, S());
  assert.equal(n, 2);
  for (const [i, c] of st.clips.entries()) {
    assert.equal(c.auto, autos[i]);
    assert.equal(c.raw, raws[i]);
    assert.deepEqual(Object.keys(c.s), Object.keys(DEF), 'key order kept');
    assert.equal(c.s.look, 'warm');
    assert.equal(c.s.lookAmt, 35);
    assert.equal(c.s.aMode, 'speech');
    assert.equal(c.s.aOn, false);
    assert.equal(c.s.xExpAmt, 0);
    assert.equal(c.s.aBass, 50);
  }
  assert.equal(a.s.material, 'slog3');
  assert.equal(b.s.material, 'rec709');
  assert.notEqual(a.s, b.s);
  assert.notEqual(b.s, cur, 'even the selected clip gets a new record');
  a.s.lookAmt = 1;
  assert.equal(b.s.lookAmt, 35, 'records are not shared');
  assert.equal(st.draft.look, 'clean', 'the draft is untouched');
});

test('apply-to-all with no clips changes nothing', () => {
  assert.equal(applyToAll([], S()), 0);
  assert.deepEqual(st.draft, { ...DEF });
});

test('apply-to-all message', () => {
  assert.equal(applyAllMsg(1),
    'Look & Einstellungen auf alle 1 Clips übertragen. Belichtung und Farbe bleiben pro Clip automatisch angepasst.');
  assert.equal(applyAllMsg(12),
    'Look & Einstellungen auf alle 12 Clips übertragen. Belichtung und Farbe bleiben pro Clip automatisch angepasst.');
});
