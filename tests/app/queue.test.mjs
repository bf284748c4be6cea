// The render queue in the real host with the desktop's folder dialog: a write long
// after the folder choice, a look's LUT loaded after queueing, every job folder
// name taken, a read-only and a full folder, and the window closed mid-render.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import jpeg from 'jpeg-js';
import { waitFor, ROOT } from './harness.mjs';
import { studio, tree } from './render-kit.mjs';
import { ff } from '../page/e2e/media.mjs';

const run = promisify(execFile);
let dir;
const p = (n) => join(dir, n);
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'qrn-queue-'));
  // larger than this engine's drawing buffer in both directions
  ff('-f', 'lavfi', '-i', 'testsrc2=size=8000x6000:rate=1', '-frames:v', '1', '-q:v', '5', p('big.jpg'));
  ff('-f', 'lavfi', '-i', 'color=c=0xd02818:s=64x48', '-frames:v', '1', p('red.png'));
  writeFileSync(p('blau.cube'), `LUT_3D_SIZE 2\n${Array(8).fill('0 0 1').join('\n')}\n`);
  // fine as doubles, but beyond a 32-bit float; and a grid size with a fraction
  writeFileSync(p('inf.cube'), `LUT_3D_SIZE 2\n${Array(8).fill('1e39 1e39 1e39').join('\n')}\n`);
  writeFileSync(p('halb.cube'), `LUT_3D_SIZE 2.5\n${Array(8).fill('0 0 1').join('\n')}\n`);
  // a 32-bit float, but far beyond what the GPU's 16-bit LUT texels hold
  writeFileSync(p('gross.cube'), `LUT_3D_SIZE 2\n${Array(8).fill('1e38 1e38 1e38').join('\n')}\n`);
  // noise at 720p: its file passes 2 MiB within the first few seconds
  ff('-f', 'lavfi', '-i', 'nullsrc=s=1280x720:r=25:d=6,geq=random(1)*255:128:128', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=6',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '30', '-pix_fmt', 'yuv420p', '-c:a', 'aac', p('noise.mp4'));
  // long enough that an idle machine is still exporting it when the window is closed
  ff('-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30:duration=60', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=60',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', p('long.mp4'));
});
after(() => rmSync(dir, { recursive: true, force: true }));

const jpegSize = (buf) => { const i = jpeg.decode(buf, { useTArray: true, maxMemoryUsageInMB: 1024, maxResolutionInMP: 100 }); return [i.width, i.height]; };
const rgbAt = (buf, x, y) => { const i = jpeg.decode(buf, { useTArray: true }); const o = (y * i.width + x) * 4; return [i.data[o], i.data[o + 1], i.data[o + 2]]; };

/** Loads a .cube through the LUT button and waits for the studio's answer, given as [class, text]. */
async function loadLut(s, name) {
  await s.evaluate(`document.getElementById('status').textContent = ''`);
  const { DOM } = s.host.client;
  const { root } = await DOM.getDocument();
  const { nodeId } = await DOM.querySelector({ nodeId: root.nodeId, selector: '#lutFile' });
  await DOM.setFileInputFiles({ nodeId, files: [p(name)] });
  await waitFor(async () => (await s.status())[1] !== '', { what: `the answer to ${name}` });
  return s.status();
}

/** Replaces job `job` and the strip's clip with the noise clip at the highest quality and exports it into `into`. */
async function exportNoise(s, job, into) {
  await s.click(`#job${job} [data-act="remove"]`);
  await s.click('#clips .clip .x');
  await s.chooseFiles([p('noise.mp4')]);
  await s.click('#xQual [data-v="max"]');
  await s.click('#export');
  await s.pickInDialog(into);
  await s.ended(job + 1);
}

/** Mounts a memory file system over `where` (root only); false where not allowed. */
function mount(where, options) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', where], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

test('a photo that takes long comes out after 10 s in the folder dialog, reduced to the drawing buffer and said so', async (t) => {
  const s = await studio(t);
  try {
    await s.chooseFiles([p('big.jpg')]);
    await s.click('#export');
    await s.pickInDialog(s.outDir, { dwell: 10000 });
    await s.ended(1);
    const [[st, text]] = await s.rows();
    assert.equal(st, 'done', text);
    const m = /^Fertig · 1 Datei in \d+:\d\d min · 01\.jpg verkleinert auf (\d+)×(\d+)$/.exec(text);
    assert.ok(m, text);
    assert.deepEqual(Object.keys(tree(s.outDir)), ['01.jpg']);
    assert.deepEqual(jpegSize(readFileSync(join(s.outDir, '01.jpg'))), [Number(m[1]), Number(m[2])]);
    assert.ok(Number(m[1]) < 8000 && Math.abs(Number(m[1]) / Number(m[2]) - 4 / 3) < 0.01, text);
  } catch (e) {
    s.failed(e);
  } finally {
    await s.done();
  }
});

test('a LUT loaded after queueing leaves the queued job its look; with every job folder name taken the folder is used as it is', async (t) => {
  const s = await studio(t);
  try {
    const taken = ['Job 01', ...Array.from({ length: 997 }, (_, i) => `Job 01 (${i + 2})`)];
    for (const n of taken) mkdirSync(join(s.outDir, n));
    writeFileSync(join(s.outDir, 'Job 01', '01.jpg'), 'alt');
    await s.chooseFiles([p('red.png')]);
    await s.click('#looks > :nth-child(5)'); // Neon
    await s.click('#addQueue');
    assert.deepEqual(await loadLut(s, 'blau.cube'), ['st done', 'LUT „blau.cube“ liegt jetzt auf Neon.']);
    await s.click('#addQueue');
    await s.click('#export');
    await s.pickInDialog(s.outDir);
    await s.ended(1, 2);
    assert.deepEqual(await s.status(), ['st done', 'Fertig: 2 Jobs gerendert in den gewählten Ordner.']);
    assert.equal(readFileSync(join(s.outDir, 'Job 01', '01.jpg'), 'utf8'), 'alt', 'nothing overwritten');
    const [r1, g1, b1] = rgbAt(readFileSync(join(s.outDir, 'Job 01', '01 (2).jpg')), 10, 10);
    assert.ok(r1 > b1 + 60 && r1 > g1 + 60, `job 1 in the built-in Neon: ${[r1, g1, b1]}`);
    const [r2, g2, b2] = rgbAt(readFileSync(join(s.outDir, 'Job 02', '01.jpg')), 10, 10);
    assert.ok(b2 > r2 + 60 && b2 > g2 + 60, `job 2 with the LUT: ${[r2, g2, b2]}`);
  } catch (e) {
    s.failed(e);
  } finally {
    await s.done();
  }
});

test('a LUT beyond 32-bit floats or with a fractional grid size is refused and the look keeps its colours; huge values that 32 bits hold come out bright', async (t) => {
  const s = await studio(t);
  try {
    await s.chooseFiles([p('red.png')]);
    await s.click('#looks > :nth-child(5)'); // Neon
    for (const f of ['inf.cube', 'halb.cube']) {
      assert.deepEqual(await loadLut(s, f), ['st err', 'Das ist keine gültige 3D-LUT (.cube).'], f);
    }
    await s.click('#export');
    await s.pickInDialog(s.outDir);
    await s.ended(1);
    assert.equal((await s.rows())[0][0], 'done');
    const [r, g, b] = rgbAt(readFileSync(join(s.outDir, '01.jpg')), 10, 10);
    assert.ok(r > b + 60 && r > g + 60, `the photo in the built-in Neon: ${[r, g, b]}`);

    assert.deepEqual(await loadLut(s, 'gross.cube'), ['st done', 'LUT „gross.cube“ liegt jetzt auf Neon.']);
    await s.click('#export');
    await s.pickInDialog(s.outDir);
    await s.ended(1, 2);
    const bright = rgbAt(readFileSync(join(s.outDir, '01 (2).jpg')), 10, 10);
    assert.ok(bright.every((v) => v > 200), `the photo through a LUT of huge values is bright, not black: ${bright}`);
  } catch (e) {
    s.failed(e);
  } finally {
    await s.done();
  }
});

test('a read-only or full folder stops the job at its first failed write with the cause in German, leaving no file', async (t) => {
  const s = await studio(t);
  const mounted = [];
  try {
    const ro = join(s.home, 'nurlesen');
    const full = join(s.home, 'klein');
    mkdirSync(ro);
    mkdirSync(full);
    if (!mount(ro, 'ro,size=1m') || (mounted.push(ro), !mount(full, 'size=2m'))) {
      t.skip('this machine does not let the test mount a small or read-only file system');
      return;
    }
    mounted.push(full);
    await s.chooseFiles([p('red.png')]);
    await s.click('#export');
    await s.pickInDialog(ro);
    await s.ended(1);
    assert.deepEqual(await s.rows(), [['error', 'Fehler: In diesen Ordner darf nicht geschrieben werden.']]);

    await exportNoise(s, 1, full);
    assert.deepEqual(await s.rows(), [['error', 'Fehler: Der Ordner ist voll – auf dem Datenträger ist kein Platz mehr frei.']]);
    assert.ok(parseFloat(await s.evaluate('document.querySelector("#job2 .jbar i").style.width')) < 80, 'stopped at the failed write, not at the end');
    assert.deepEqual(tree(full), {}, 'the half-written file and the engine\'s swap file are gone');
    assert.deepEqual(s.host.stderr.match(/Uncaught \(in promise\).*/g) || [], []);
  } catch (e) {
    s.failed(e);
  } finally {
    await s.host.close();
    for (const m of mounted.reverse()) try { execFileSync('umount', [m]); } catch { /* gone */ }
    await s.done();
  }
});

test('a file of the user named like the engine\'s swap file survives a stop and a full folder, and no swap file stays', async (t) => {
  const s = await studio(t);
  let full = null;
  try {
    const mine = Buffer.from('nicht vom Export\n'.repeat(40));
    writeFileSync(join(s.outDir, '01.mp4.crswap'), mine);
    await s.chooseFiles([p('long.mp4')]);
    await s.click('#export');
    await s.pickInDialog(s.outDir);
    await waitFor(() => s.evaluate(`(() => { const p = /Rendert (\\d+) %/.exec(document.querySelector('#job1 .js').textContent); return p && Number(p[1]) >= 5; })()`),
      { timeout: 60000, what: 'the job under way' });
    await s.click('#stopBtn');
    await s.ended(1);
    assert.equal((await s.rows())[0][0], 'stopped');
    assert.deepEqual(Object.keys(tree(s.outDir)), ['01.mp4.crswap'], 'after the stop');
    assert.deepEqual(readFileSync(join(s.outDir, '01.mp4.crswap')), mine);

    full = join(s.home, 'klein');
    mkdirSync(full);
    if (!mount(full, 'size=2m')) {
      full = null;
      t.skip('this machine does not let the test mount a small file system');
      return;
    }
    writeFileSync(join(full, '01.mp4.crswap'), mine);
    await exportNoise(s, 1, full);
    assert.deepEqual(await s.rows(), [['error', 'Fehler: Der Ordner ist voll – auf dem Datenträger ist kein Platz mehr frei.']]);
    assert.deepEqual(Object.keys(tree(full)), ['01.mp4.crswap'], 'after the full folder');
    assert.deepEqual(readFileSync(join(full, '01.mp4.crswap')), mine);
  } catch (e) {
    s.failed(e);
  } finally {
    await s.host.close();
    if (full) try { execFileSync('umount', [full]); } catch { /* gone */ }
    await s.done();
  }
});

test('closing the window during a render asks first; closing anyway discards the running export', async (t) => {
  const s = await studio(t, { env: { LANG: 'de_DE.UTF-8', LC_ALL: '' } });
  try {
    await s.chooseFiles([p('long.mp4')]);
    await s.click('#export');
    await s.pickInDialog(s.outDir);
    await waitFor(() => s.evaluate(`(() => { const p = /Rendert (\\d+) %/.exec(document.querySelector('#job1 .js').textContent); return p && Number(p[1]) >= 5; })()`),
      { timeout: 60000, what: 'the job under way' });
    assert.ok(existsSync(join(s.outDir, '01.mp4')));
    const main = await s.host.window();
    // The engine's question, in German; the program still runs meanwhile. Without a
    // window manager the first close request is now and then lost: it is repeated
    // while no question shows.
    let asked = 0;
    const ask = await waitFor(async () => {
      if (Date.now() - asked > 3000) {
        asked = Date.now();
        await run(join(ROOT, 'build', 'xwin'), ['close', main.id]);
      }
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(s.host.proc.pid)]).catch(() => ({ stdout: '' }));
      return stdout.split(/\s+/).filter((id) => id && id !== main.id)[0];
    }, { what: 'the question before closing' });
    assert.equal(s.host.exited, null);
    await run('xdotool', ['windowfocus', '--sync', ask]);
    await run('xdotool', ['key', 'Return']);
    await waitFor(() => s.host.exited, { timeout: 30000, what: 'the program to end' });
    assert.deepEqual(tree(s.outDir), {}, 'the running export left no file');
  } catch (e) {
    s.failed(e);
  } finally {
    await s.done();
  }
});
