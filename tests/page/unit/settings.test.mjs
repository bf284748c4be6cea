import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { session as st, S, A } from '../../../page/src/core/session.js';
import { DEF, RANGES, TOGGLES, SEGS, copyRec, applyToAll, applyAllMsg } from '../../../page/src/core/settings.js';
import { LOOKS } from '../../../page/src/core/looks.js';

// The studio's markup: each settings control's start state must be its default.
const MARKUP = readFileSync(new URL('../../../page/index.html', import.meta.url), 'utf8');
const attrs = (tag) => Object.fromEntries([...tag.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].slice(1).map((m) => [m[1], m[2] ?? '']));
const inputOf = (id) => {
  const tag = MARKUP.match(new RegExp(`<input[^>]*\\bid="${id}"[^>]*>`))?.[0];
  return tag && attrs(tag);
};

const clip = (material, extra = {}) => ({
  kind: 'video', name: 'c', s: { ...DEF, material, ...extra },
  auto: { exp: 1.2, wb: [1, 1, 1], lo: 0.1, hi: 0.9 }, raw: [{ id: material }],
});

beforeEach(() => {
  st.clips = [];
  st.cur = -1;
  st.draft = copyRec(DEF);
});

test('DEF cannot be changed', () => {
  assert.throws(() => { 'use strict'; DEF.lookAmt = 5; }, TypeError);
  assert.equal(DEF.lookAmt, 100);
});

test('key lists name every settings key once; each default has its type and is its control\'s start state', () => {
  const all = [...RANGES, ...TOGGLES, ...SEGS, 'look'];
  assert.equal(new Set(all).size, all.length, 'no key in two lists or twice in one');
  assert.deepEqual([...all].sort(), Object.keys(DEF).sort());
  for (const k of RANGES) {
    const el = inputOf(k);
    assert.ok(el && el.type === 'range', `${k}: a slider`);
    assert.equal(typeof DEF[k], 'number', k);
    assert.ok(Number(el.min) <= DEF[k] && DEF[k] <= Number(el.max), `${k}: default within the slider`);
    assert.equal(Number(el.value), DEF[k], `${k}: the slider starts at the default`);
  }
  for (const k of TOGGLES) {
    const el = inputOf(k);
    assert.ok(el && el.type === 'checkbox', `${k}: a switch`);
    assert.equal(typeof DEF[k], 'boolean', k);
    assert.equal('checked' in el, DEF[k], `${k}: the switch starts at the default`);
  }
  for (const k of SEGS) {
    const group = MARKUP.match(new RegExp(`<div id="${k}" class="seg[^>]*>(.*?)</div>`))?.[1];
    assert.ok(group, `${k}: a segment group`);
    const buttons = [...group.matchAll(/<button[^>]*>/g)].map((m) => attrs(m[0]));
    assert.equal(typeof DEF[k], 'string', k);
    assert.deepEqual(buttons.filter((b) => b['aria-pressed'] === 'true').map((b) => b['data-v']), [DEF[k]],
      `${k}: the default's segment is the one pressed`);
  }
  assert.ok(LOOKS.some((l) => l.id === DEF.look), 'the default look is in the table');
  for (const l of [RANGES, TOGGLES, SEGS]) assert.ok(Object.isFrozen(l));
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
