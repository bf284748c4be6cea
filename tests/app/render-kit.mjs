// A person at the real host: a fresh host with its own home, clicks, the file
// chooser, the desktop's folder dialog; and readers for what it wrote on disk.
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startHost, waitFor } from './harness.mjs';

const run = promisify(execFile);

/** Every file below dir, relative path → size; folders end in "/". */
export function tree(dir, pre = '') {
  const out = {};
  for (const e of readdirSync(join(dir, pre), { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const rel = pre ? `${pre}/${e.name}` : e.name;
    if (e.isDirectory()) Object.assign(out, { [`${rel}/`]: 0 }, tree(dir, rel));
    else out[rel] = statSync(join(dir, rel)).size;
  }
  return out;
}

/** Streams of a file as ffprobe reads them, with frames counted. */
export function probeFile(f) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
    'stream=codec_type,codec_name,width,height,nb_frames,nb_read_frames:format=duration', '-of', 'json', f]);
  const j = JSON.parse(out);
  const v = j.streams.find((s) => s.codec_type === 'video');
  const a = j.streams.find((s) => s.codec_type === 'audio');
  return { v: v && [v.codec_name, v.width, v.height, Number(v.nb_read_frames)], samples: v && Number(v.nb_frames), a: a?.codec_name, secs: Number(j.format.duration) };
}

/**
 * Types the folder's path into the desktop's folder dialog of host (the window
 * other than its main window mainId) and confirms it; `dwell` ms after the dialog
 * showed, as a user who looks around first; `timeout` ms for the dialog to show.
 */
export async function answerFolderDialog(host, mainId, path, { dwell = 0, timeout = 20000 } = {}) {
  const visible = async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(host.proc.pid)]).catch(() => ({ stdout: '' }));
    return stdout.split(/\s+/).filter(Boolean);
  };
  const dlg = await waitFor(async () => (await visible()).filter((id) => id !== mainId)[0], { timeout, what: 'the folder dialog' });
  if (dwell) await new Promise((r) => setTimeout(r, dwell));
  await run('xdotool', ['windowfocus', '--sync', dlg]);
  await run('xdotool', ['type', '--delay', '10', path]);
  await run('xdotool', ['key', 'Return']);
  await waitFor(async () => !(await visible()).includes(dlg), { what: 'the dialog to close' });
}

/**
 * A fresh host with its own home (download folder ~/Downloads) and an empty output
 * folder, and what a person does with it: clicks, file choices, the folder dialog.
 */
export async function studio(t, { renderTimeout = 120000, env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'qrn-home-'));
  const outDir = join(home, 'Ausgabe');
  mkdirSync(outDir);
  const host = await startHost({ env: { HOME: home, ...env } });
  const main = await waitFor(() => host.window(), { what: 'the main window' });

  const evaluate = (js) => host.evaluate(js);
  const { DOM, Input } = host.client;
  /** A real mouse click in the middle of the element. */
  async function click(selector) {
    const r = await evaluate(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      e.scrollIntoView({ block: 'center' }); const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await Input.dispatchMouseEvent({ type, x: r[0], y: r[1], button: 'left', clickCount: 1 });
    }
  }
  async function chooseFiles(files) {
    const { root } = await DOM.getDocument();
    const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#file' });
    await DOM.setFileInputFiles({ nodeId, files });
    await waitFor(() => evaluate(`/bereit/.test(document.getElementById('status').textContent)
      && !document.getElementById('status').classList.contains('work')`), { timeout: 60000, what: 'the import' });
  }
  const pickInDialog = (path, opts) => answerFolderDialog(host, main.id, path, opts);
  const status = () => evaluate(`[document.getElementById('status').className, document.getElementById('status').textContent]`);
  const rows = () => evaluate(`[...document.querySelectorAll('#queue .job')].map((d) => [d.dataset.st, d.querySelector('.js').textContent])`);
  /** Waits until the jobs with these numbers are no longer waiting or running and the render is over. */
  const ended = (...ids) => waitFor(() => evaluate(`${JSON.stringify(ids)}.every((n) => ['done', 'stopped', 'error'].includes(document.getElementById('job' + n).dataset.st))
    && document.getElementById('stopBtn').hidden && !document.getElementById('status').classList.contains('work')`), { timeout: renderTimeout, what: 'the render to end' });
  const keepShot = async (name) => {
    if (!process.env.QRN_KEEP_SHOTS) return;
    writeFileSync(join(process.env.QRN_KEEP_SHOTS, name), await host.screenshot());
    t?.diagnostic(`screenshot: ${name}`);
  };

  await host.waitForStudio();
  const done = async () => {
    await host.close();
    if (!process.env.QRN_KEEP_HOME) rmSync(home, { recursive: true, force: true });
  };
  const failed = (e) => {
    t?.diagnostic(`host: ${JSON.stringify(host.exited)}\n${host.stderr.split('\n').filter((l) => !/PERFORMANCE WARNING|OpenH264/.test(l)).slice(-15).join('\n')}`);
    throw e;
  };
  return { host, home, outDir, evaluate, click, chooseFiles, pickInDialog, status, rows, ended, keepShot, done, failed };
}

