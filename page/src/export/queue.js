// The render queue: jobs as frozen copies of the clip list, their rows, the export
// buttons and the progress shown while a job runs.
import { $, el } from '../ui/dom.js';
import { setStatus } from '../ui/status.js';
import { session, on } from '../core/session.js';
import { clipUrls } from '../media/clips.js';
import { luts } from '../core/looks.js';
import { jobLabel, jobName, rowStatus, barWidth, progFrac, progPercent, exportButtons, queuedText } from './jobcore.js';

/** The render queue, in queue order. */
export const jobs = [];

/**
 * Render state: `rendering` from the end of the folder choice until the run is
 * over; `picking` while the folder choice is open, so that no second render starts
 * then; `stopAll` when the user asked to stop the whole render.
 */
export const run = { rendering: false, picking: false, stopAll: false };

let jobSeq = 0;
let startRender = () => {};
let stopRender = () => {};

const pressed = (id) => $(id)?.querySelector('[aria-pressed="true"]')?.dataset.v;

/**
 * A new waiting job of the current clip list, mode and quality. Its items hold
 * their clips, so a clip removed from the strip stays playable for the job; `luts`
 * keeps the look tables of this moment (a LUT loaded later replaces an entry of the
 * page's table, never a record).
 */
export function snapshotJob() {
  const items = session.clips.map((c, i) => {
    clipUrls.hold(c);
    return { c, i, s: JSON.parse(JSON.stringify(c.s)), auto: c.auto };
  });
  return { id: ++jobSeq, mode: pressed('xMode') || 'single', qual: pressed('xQual') || 'high', status: 'wait', prog: 0, msg: '', items, luts: luts.slice() };
}

/** Appends a job of the current clips; null without clips. */
export function queueJob() {
  if (!session.clips.length) return null;
  const j = snapshotJob();
  jobs.push(j);
  renderQueue();
  updateExportBtn();
  return j;
}

/** Takes a job off the queue; its clips are let go. */
export function removeJob(j) {
  const k = jobs.indexOf(j);
  if (k < 0) return;
  jobs.splice(k, 1);
  for (const x of j.items) clipUrls.drop(x.c);
  renderQueue();
  updateExportBtn();
}

/** Sets a done, stopped or failed job waiting again. */
export function restartJob(j) {
  j.status = 'wait';
  j.prog = 0;
  j.msg = '';
  renderQueue();
  updateExportBtn();
}

function qb(text, title, name, act) {
  const b = el('button', 'qb', text);
  b.type = 'button';
  b.title = title;
  b.setAttribute('aria-label', name);
  b.dataset.act = act;
  return b;
}

function row(j) {
  const d = el('div', 'job');
  d.id = `job${j.id}`;
  d.dataset.st = j.status;
  const top = el('div', 'jt');
  top.append(el('b', '', jobName(j.id)), el('span', '', jobLabel(j)));
  const acts = el('div', 'ja');
  if (j.status === 'done' || j.status === 'stopped' || j.status === 'error') {
    acts.append(qb('↻', 'Neu starten', 'Job neu starten', 'restart'));
  }
  if (j.status !== 'run') acts.append(qb('×', 'Aus der Warteschlange entfernen', 'Job entfernen', 'remove'));
  const bar = el('div', 'jbar');
  const fill = el('i');
  fill.style.width = `${barWidth(j)}%`;
  bar.append(fill);
  d.append(top, acts, el('div', 'js', rowStatus(j)), bar);
  return d;
}

/** Redraws the whole list from `jobs`. */
export function renderQueue() {
  const q = $('queue');
  if (!q) return;
  q.replaceChildren(...jobs.map(row));
  q.hidden = jobs.length === 0;
}

/** Sets a job's progress and shows it in its row and in the page's progress bar. */
export function setJobProg(j, p) {
  j.prog = progFrac(p);
  const d = $(`job${j.id}`);
  if (!d) return;
  // Whole percent steps: every change repaints the page, which on a machine
  // without a GPU costs the export more than a frame's render.
  const pc = progPercent(j.prog);
  if (d.dataset.pc === String(pc)) return;
  d.dataset.pc = pc;
  d.querySelector('.js').textContent = rowStatus(j);
  d.querySelector('.jbar i').style.width = `${pc}%`;
  $('prog').style.width = `${pc}%`;
}

export const waitingCount = () => jobs.filter((j) => j.status === 'wait').length;

/** Refreshes the add-to-queue, render and stop buttons. */
export function updateExportBtn() {
  const st = exportButtons({
    clips: session.clips.length,
    waiting: waitingCount(),
    rendering: run.rendering,
    picking: run.picking,
    importing: session.importing,
  });
  $('addQueue').disabled = st.addDisabled;
  $('export').disabled = st.exportDisabled;
  $('export').hidden = st.exportHidden;
  $('stopBtn').hidden = st.stopHidden;
  $('exportLabel').textContent = st.label;
}

function onRowClick(e) {
  const b = e.target instanceof Element ? e.target.closest('button.qb') : null;
  const d = b && b.closest('.job');
  const j = d && jobs.find((x) => `job${x.id}` === d.id);
  if (!j) return;
  if (b.dataset.act === 'remove') {
    if (j.status !== 'run') removeJob(j);
  } else if (b.dataset.act === 'restart' && j.status !== 'run' && j.status !== 'wait') {
    restartJob(j);
    startRender();
  }
}

/**
 * Installs the queue's buttons; `render` starts a render (it returns at once while
 * one runs), `stop` asks the running render to stop. Once at start.
 */
export function initQueue({ render, stop } = {}) {
  if (render) startRender = render;
  if (stop) stopRender = stop;
  $('addQueue').addEventListener('click', () => {
    const j = queueJob();
    if (j) setStatus(queuedText(j.id), 'done');
  });
  $('export').addEventListener('click', () => startRender());
  $('stopBtn').addEventListener('click', () => stopRender());
  $('queue').addEventListener('click', onRowClick);
  on('clips', updateExportBtn);
  on('export', updateExportBtn);
  renderQueue();
  updateExportBtn();
}
