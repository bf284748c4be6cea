// The real host renders as a person would: clips chosen through the file input,
// jobs with different looks, the output folder picked in the desktop's folder
// dialog, a stop in the middle and a restart, and a WebM through the real-time
// fallback into the download folder. Files are checked on disk. Each test has a
// host of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startHost, waitFor } from './harness.mjs';
import { media, jpegPixel } from '../page/e2e/export-kit.mjs';

const run = promisify(execFile);

/** Every file below dir, relative path → size; folders end in "/". */
function tree(dir, pre = '') {
  const out = {};
  for (const e of readdirSync(join(dir, pre), { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const rel = pre ? `${pre}/${e.name}` : e.name;
    if (e.isDirectory()) Object.assign(out, { [`${rel}/`]: 0 }, tree(dir, rel));
    else out[rel] = statSync(join(dir, rel)).size;
  }
  return out;
}

/** Streams of a file as ffprobe reads them, with frames counted. */
function probeFile(f) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
    'stream=codec_type,codec_name,width,height,nb_frames,nb_read_frames:format=duration', '-of', 'json', f]);
  const j = JSON.parse(out);
  const v = j.streams.find((s) => s.codec_type === 'video');
  const a = j.streams.find((s) => s.codec_type === 'audio');
  return { v: v && [v.codec_name, v.width, v.height, Number(v.nb_read_frames)], samples: v && Number(v.nb_frames), a: a?.codec_name, secs: Number(j.format.duration) };
}

/**
 * A fresh host with its own home (download folder ~/Downloads) and an empty output
 * folder, and what a person does with it: clicks, file choices, the folder dialog.
 */
async function studio(t) {
  const home = mkdtempSync(join(tmpdir(), 'qrn-home-'));
  const outDir = join(home, 'Ausgabe');
  mkdirSync(outDir);
  const host = await startHost({ env: { HOME: home } });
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
  /** Types the folder's path into the desktop's folder dialog and confirms it. */
  async function pickInDialog(path) {
    const dlg = await waitFor(async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(host.proc.pid)]).catch(() => ({ stdout: '' }));
      return stdout.split(/\s+/).filter((id) => id && id !== main.id)[0];
    }, { what: 'the folder dialog' });
    await run('xdotool', ['windowfocus', '--sync', dlg]);
    await run('xdotool', ['type', '--delay', '10', path]);
    await run('xdotool', ['key', 'Return']);
    await waitFor(async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(host.proc.pid)]).catch(() => ({ stdout: '' }));
      return !stdout.split(/\s+/).includes(dlg);
    }, { what: 'the dialog to close' });
  }
  const status = () => evaluate(`[document.getElementById('status').className, document.getElementById('status').textContent]`);
  const rows = () => evaluate(`[...document.querySelectorAll('#queue .job')].map((d) => [d.dataset.st, d.querySelector('.js').textContent])`);
  /** Waits until the jobs with these numbers are no longer waiting or running and the render is over. */
  const ended = (...ids) => waitFor(() => evaluate(`${JSON.stringify(ids)}.every((n) => ['done', 'stopped', 'error'].includes(document.getElementById('job' + n).dataset.st))
    && document.getElementById('stopBtn').hidden && !document.getElementById('status').classList.contains('work')`), { timeout: 120000, what: 'the render to end' });
  const keepShot = async (name) => {
    if (!process.env.QRN_KEEP_SHOTS) return;
    writeFileSync(join(process.env.QRN_KEEP_SHOTS, name), await host.screenshot());
    t.diagnostic(`screenshot: ${name}`);
  };

  await host.waitForStudio();
  const done = async () => {
    await host.close();
    if (!process.env.QRN_KEEP_HOME) rmSync(home, { recursive: true, force: true });
  };
  const failed = (e) => {
    t.diagnostic(`host: ${JSON.stringify(host.exited)}\n${host.stderr.split('\n').filter((l) => !/PERFORMANCE WARNING|OpenH264/.test(l)).slice(-15).join('\n')}`);
    throw e;
  };
  return { host, home, outDir, evaluate, click, chooseFiles, pickInDialog, status, rows, ended, keepShot, done, failed };
}

const m = media();

test('the real host renders two jobs with different looks into job folders of a folder picked in the dialog', async (t) => {
  const { outDir, evaluate, click, chooseFiles, pickInDialog, status, rows, ended, keepShot, done, failed } = await studio(t);
  try {
    await chooseFiles([m.red, m.a, m.b]);
    // Job 1 in Film, job 2 in black and white, the looks given to every clip.
    const look = async (n) => {
      await click(`#looks > :nth-child(${n})`);
      await click('#applyAll');
      await click('#addQueue');
    };
    await look(4);
    await look(11);
    assert.equal(await evaluate(`document.getElementById('exportLabel').textContent`), 'Alle rendern (2)');

    await click('#export');
    await pickInDialog(outDir);
    await waitFor(() => evaluate(`document.querySelector('#job1 .js').textContent.startsWith('Rendert')`), { what: 'job 1 running' });
    await keepShot('render-running.png');
    await ended(1, 2);
    await keepShot('render-done.png');
    assert.deepEqual(await status(), ['st done', 'Fertig: 2 Jobs gerendert in den gewählten Ordner.']);
    assert.deepEqual((await rows()).map((r) => r[0]), ['done', 'done']);

    assert.deepEqual(Object.keys(tree(outDir)), [
      'Job 01/', 'Job 01/01.jpg', 'Job 01/02.mp4', 'Job 01/03.mp4',
      'Job 02/', 'Job 02/01.jpg', 'Job 02/02.mp4', 'Job 02/03.mp4',
    ]);
    for (const job of ['Job 01', 'Job 02']) {
      const a = probeFile(join(outDir, job, '02.mp4'));
      assert.deepEqual(a.v.slice(1), [320, 180, 50], `${job}/02.mp4`);
      assert.ok(['h264', 'vp9'].includes(a.v[0]) && ['aac', 'opus'].includes(a.a), `${job}/02.mp4: ${a.v[0]} ${a.a}`);
      assert.ok(Math.abs(a.secs - 2) < 0.1, `${job}/02.mp4 lasts ${a.secs} s`);
      const b = probeFile(join(outDir, job, '03.mp4'));
      assert.deepEqual(b.v.slice(1), [256, 144, 30], `${job}/03.mp4`);
      assert.ok(b.a, `${job}/03.mp4 has sound`);
    }
    const film = jpegPixel(readFileSync(join(outDir, 'Job 01', '01.jpg')), 32, 24);
    const bw = jpegPixel(readFileSync(join(outDir, 'Job 02', '01.jpg')), 32, 24);
    assert.deepEqual([film.w, film.h, bw.w, bw.h], [64, 48, 64, 48]);
    assert.ok(film.rgb[0] > film.rgb[1] + 60, `Film keeps the red: ${film.rgb}`);
    assert.ok(Math.max(...bw.rgb) - Math.min(...bw.rgb) <= 6, `black and white: ${bw.rgb}`);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

test('the real host stops a render in the middle without leaving a file, and restarts the job', async (t) => {
  const { outDir, evaluate, click, chooseFiles, pickInDialog, status, rows, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([m.long]);
    await click('#export');
    await pickInDialog(outDir);
    await waitFor(() => evaluate(`(() => { const t = document.querySelector('#job1 .js').textContent;
      const p = /Rendert (\\d+) %/.exec(t); return p && Number(p[1]) >= 5; })()`), { timeout: 60000, what: 'the job under way' });
    await click('#stopBtn');
    await ended(1);
    assert.deepEqual(await status(), ['st err', 'Gestoppt. Mit ↻ startest du den Job neu.']);
    assert.equal((await rows())[0][0], 'stopped');
    assert.deepEqual(tree(outDir), {}, 'the stopped job left no file');

    await click('#job1 [data-act="restart"]');
    await pickInDialog(outDir);
    await ended(1);
    assert.deepEqual(await status(), ['st done', 'Fertig: 1 Job gerendert in den gewählten Ordner.']);
    assert.deepEqual(Object.keys(tree(outDir)), ['01.mp4']);
    const f = probeFile(join(outDir, '01.mp4'));
    assert.deepEqual([f.v[1], f.v[2], f.samples], [320, 180, 100]);
    assert.ok(Math.abs(f.secs - 4) < 0.1, `01.mp4 lasts ${f.secs} s`);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

test('the real host records a WebM through the real-time fallback into the download folder', async (t) => {
  const { home, outDir, evaluate, click, chooseFiles, pickInDialog, status, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([m.webm]);
    await click('#export');
    await pickInDialog(outDir);
    await ended(1);
    assert.deepEqual(await status(), ['st done', 'Fertig: 1 Job gerendert in den Download-Ordner.']);
    assert.deepEqual(tree(outDir), {});
    const dl = join(home, 'Downloads');
    const name = await waitFor(() => {
      try { return readdirSync(dl).find((n) => /^01\.(webm|mp4)$/.test(n)); } catch { return null; }
    }, { what: 'the download' });
    await waitFor(() => statSync(join(dl, name)).size > 0, { what: 'the download written' });
    const w = probeFile(join(dl, name));
    assert.equal(w.v[1], 160);
    assert.ok(w.v[3] > 5, `${name} has ${w.v[3]} frames`);
    assert.ok(w.a, `${name} has sound`);
    // the selected clip is back in the player
    assert.equal(await evaluate(`document.getElementById('video').src === window.__qrn.clips()[0].url`), true);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});

// This engine's H.264 encoder starts every key frame after the first with picture
// parameters that the file's decoder description does not hold, so a decoder loses
// every frame from the second key frame (2 s) on. Kept visible until the encoding
// takes care of it.
test('the real host writes a video longer than one key-frame interval that decodes whole', { todo: 'H.264 of this engine: frames after the second key frame do not decode' }, async (t) => {
  const { outDir, click, chooseFiles, pickInDialog, ended, done, failed } = await studio(t);
  try {
    await chooseFiles([m.long]);
    await click('#export');
    await pickInDialog(outDir);
    await ended(1);
    assert.deepEqual(probeFile(join(outDir, '01.mp4')).v.slice(1), [320, 180, 100]);
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});
