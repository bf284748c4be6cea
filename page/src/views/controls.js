// The settings controls: show the current record, write every edit into it at once.
import { $ } from '../ui/dom.js';
import { setStatus } from '../ui/status.js';
import { session, currentClip, S, on, notify } from '../core/session.js';
import { RANGES, TOGGLES, SEGS, applyToAll, applyAllMsg } from '../core/settings.js';
import { LOOKS } from '../core/looks.js';
import { computeAuto } from '../core/analysis.js';
import { draw } from '../media/preview.js';

/** Fills a slider's track up to its value and writes its output, if it has one. */
export function paint(r) {
  const min = Number(r.min || 0), max = Number(r.max || 100);
  r.style.setProperty('--p', `${((Number(r.value) - min) / (max - min)) * 100}%`);
  const o = $(`o_${r.id}`);
  if (o) o.textContent = `${r.value} %`;
}

/** Presses the button of group id whose data-v is v, releases the others. */
export function segSet(id, v) {
  for (const b of $(id).children) b.setAttribute('aria-pressed', b.dataset.v === v ? 'true' : 'false');
}

/** data-v of the pressed button of group id, undefined when none is pressed. */
export function segVal(id) {
  for (const b of $(id).children) if (b.getAttribute('aria-pressed') === 'true') return b.dataset.v;
  return undefined;
}

/** Shows the current record in every control. */
export function loadUI() {
  const s = S();
  for (const k of RANGES) {
    const r = $(k);
    r.value = s[k];
    paint(r);
  }
  for (const k of TOGGLES) $(k).checked = !!s[k];
  for (const k of SEGS) segSet(k, s[k]);
  [...$('looks').children].forEach((card, j) => {
    card.setAttribute('aria-pressed', LOOKS[j] && LOOKS[j].id === s.look ? 'true' : 'false');
  });
  syncRows();
}

/** Derives row dimming, sound-mode rows and enabled states from the controls and the record. */
export function syncRows() {
  const s = S();
  for (const row of document.querySelectorAll('.line')) {
    const tg = row.querySelector('.tg');
    if (tg && row.querySelector('input[type=range]')) row.classList.toggle('off', !tg.checked);
  }
  const more = $('aMore');
  for (const row of more.querySelectorAll('.line[data-mode]')) row.hidden = row.dataset.mode !== s.aMode;
  const soundOff = !s.aOn;
  for (const el of more.querySelectorAll('input')) el.disabled = soundOff;
  for (const b of $('aMode').querySelectorAll('button')) b.disabled = soundOff;
  const c = currentClip();
  $('abAudio').disabled = soundOff || !c || c.kind === 'photo';
  $('lookAmtRow').style.visibility = s.look === 'none' ? 'hidden' : 'visible';
}

// The enabled button of group that the click landed on (itself or its closest button), else null.
function hitButton(group, e) {
  const b = e.target instanceof Element ? e.target.closest('button') : null;
  return b && group.contains(b) && !b.disabled ? b : null;
}

function onSettingSeg(key, e) {
  const b = hitButton($(key), e);
  if (!b) return;
  const s = S();
  s[key] = b.dataset.v;
  segSet(key, s[key]);
  syncRows();
  const c = currentClip();
  if (key === 'material' && c) {
    // Measure again on the converted picture, so S-Log3 footage is judged as it will look.
    c.auto = computeAuto(c.raw, s.material);
    notify('clips');
    notify('picture');
  }
  draw();
  notify('settings');
}

function onExportSeg(key, e) {
  const b = hitButton($(key), e);
  if (!b) return;
  segSet(key, b.dataset.v);
  notify('export');
}

/** Apply-to-all: every clip gets a copy of the current record, keeping its own material. */
export function applyAll() {
  if (!session.clips.length) return;
  const n = applyToAll(session.clips, S());
  notify('clips');
  setStatus(applyAllMsg(n), 'done');
}

/** Installs the listeners of the settings controls, export choices and apply-to-all; once at start. */
export function initControls() {
  for (const k of RANGES) {
    $(k).addEventListener('input', (e) => {
      const r = e.currentTarget;
      S()[k] = Number(r.value);
      paint(r);
      draw();
      notify('settings');
    });
  }
  for (const k of TOGGLES) {
    $(k).addEventListener('change', (e) => {
      S()[k] = e.currentTarget.checked;
      syncRows();
      draw();
      notify('settings');
    });
  }
  for (const k of SEGS) $(k).addEventListener('click', (e) => onSettingSeg(k, e));
  for (const k of ['xMode', 'xQual']) $(k).addEventListener('click', (e) => onExportSeg(k, e));
  $('applyAll').addEventListener('click', applyAll);
  on('select', loadUI);
  on('look', loadUI);
}
