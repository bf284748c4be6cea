// The real host under Xvfb: the page's folder picker answered through the desktop's
// folder dialog (typed into as a person would), access to the picked folder only,
// downloads into the download folder, and the dialogs' language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync, symlinkSync, lstatSync, readlinkSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startHost, waitFor } from './harness.mjs';
import { studio } from './render-kit.mjs';
import { media } from '../page/e2e/export-kit.mjs';

const run = promisify(execFile);

/**
 * A fresh home of its own for one test, one level below a fresh folder `root`:
 * downloads go to its "Downloads" folder.
 */
function tempHome() {
  const root = mkdtempSync(join(tmpdir(), 'qrn-files-'));
  const home = join(root, 'home');
  mkdirSync(home);
  return { root, home, env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } };
}

/**
 * Clicks a button laid over the page's corner whose handler evaluates `body`: the
 * picker needs the activation of a real click. The outcome lands in window.__done.
 */
async function clickToRun(host, body) {
  await host.evaluate(`(() => {
    document.getElementById('__t')?.remove();
    const b = document.createElement('button');
    b.id = '__t';
    b.style.cssText = 'position:fixed;left:0;top:0;width:40px;height:40px;z-index:2147483647';
    b.onclick = () => { b.blur(); window.__done = undefined; (async () => { ${body} })().then((v) => { window.__done = { ok: v }; }, (e) => { window.__done = { error: e.name, message: e.message }; }); };
    document.body.append(b);
    return true;
  })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await host.client.Input.dispatchMouseEvent({ type, x: 20, y: 20, button: 'left', clickCount: 1 });
  }
}

const outcome = (host) => host.evaluate('window.__done');

/**
 * Waits for the program's dialog window with this title and returns its id, once
 * it has its size.
 */
async function dialog(host, title) {
  return waitFor(async () => {
    const { stdout } = await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(host.proc.pid), '--name', `^${title}$`])
      .catch(() => ({ stdout: '' }));
    for (const id of stdout.split(/\s+/).filter(Boolean)) {
      const geo = (await run('xdotool', ['getwindowgeometry', id]).catch(() => ({ stdout: '' }))).stdout;
      const m = /Geometry: (\d+)x(\d+)/.exec(geo);
      if (m && Number(m[1]) >= 100 && Number(m[2]) >= 100) return id;
    }
    return false;
  }, { what: `the dialog "${title}"` });
}

/**
 * Answers the dialog as a person would: focus it, type `text` over the name field
 * (when given), press `key`; returns the page's outcome. The toolkit hands keys to
 * the window it believes focused, which follows the X focus only a moment later,
 * and the dialog fills its name field as it loads: keys can be lost, so the answer
 * is given again while the dialog stays open and the page has no outcome.
 */
async function answer(host, title, text, key) {
  const id = await dialog(host, title);
  return waitFor(async () => {
    const done = await outcome(host);
    if (done) return done;
    await run('xdotool', ['windowfocus', id]).catch(() => {});
    if (text) {
      await run('xdotool', ['key', 'ctrl+a']);
      await run('xdotool', ['type', '--delay', '15', text]);
    }
    await run('xdotool', ['key', key]);
    return waitFor(() => outcome(host), { timeout: 3000, what: 'the outcome' }).catch(() => false);
  }, { timeout: 30000, interval: 0, what: `the outcome of "${title}"` });
}

const PICK_AND_WRITE = `
  const dir = await showDirectoryPicker({ id: 'quarnelo', mode: 'readwrite', startIn: 'downloads' });
  const file = await dir.getFileHandle('01.mp4', { create: true });
  const w = await file.createWritable();
  await w.write('Bild und Ton');
  await w.close();
  let up = 'none';
  try { await dir.getDirectoryHandle('..'); up = 'opened'; } catch (e) { up = e.name; }
  await new Promise((resolve, reject) => {
    const open = indexedDB.open('files-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('h');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('h', 'readwrite');
      tx.objectStore('h').put(dir, 'picked');
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    };
  });
  return { name: dir.name, up };
`;

const STORED_HANDLE = `
  const dir = await new Promise((resolve, reject) => {
    const open = indexedDB.open('files-test', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction('h').objectStore('h').get('picked');
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    };
  });
`;

test('folder picker: the folder typed into the desktop dialog is written to; cancel aborts; nothing else is granted', async () => {
  const { root, home, env } = tempHome();
  const dataHome = mkdtempSync(join(tmpdir(), 'qrn-data-'));
  const picked = join(home, 'Export');
  const sibling = join(home, 'Export2');
  mkdirSync(picked);
  mkdirSync(sibling);
  try {
    let host = await startHost({ env: { ...env, XDG_DATA_HOME: dataHome, LANG: 'de_DE.UTF-8', LC_ALL: '' } });
    try {
      await host.waitForStudio();

      // Pick: the German dialog, the path typed and Enter.
      await clickToRun(host, PICK_AND_WRITE);
      const r = await answer(host, 'Verzeichnis suchen', picked, 'Return');
      assert.deepEqual(r, { ok: { name: 'Export', up: 'TypeError' } });
      assert.equal(readFileSync(join(picked, '01.mp4'), 'utf8'), 'Bild und Ton');
      assert.deepEqual(readdirSync(sibling), []);
      assert.deepEqual(readdirSync(home).filter((n) => !n.startsWith('.')).sort(), ['Export', 'Export2'],
        'nothing written beside the picked folder');

      // Cancel: the page gets its AbortError and writes nothing.
      await clickToRun(host, "await showDirectoryPicker({ mode: 'readwrite' }); return 'picked';");
      const c = await answer(host, 'Verzeichnis suchen', '', 'Escape');
      assert.equal(c.error, 'AbortError');
    } finally {
      await host.close();
    }

    // Next run, English desktop: the handle the page kept is not granted again
    // without the user picking it, and the dialog speaks English.
    host = await startHost({ env: { ...env, XDG_DATA_HOME: dataHome, LANG: 'C', LC_ALL: '' } });
    try {
      await host.waitForStudio();
      await clickToRun(host, `${STORED_HANDLE}
        const asked = await dir.requestPermission({ mode: 'readwrite' });
        let wrote = 'no';
        try {
          const w = await (await dir.getFileHandle('02.mp4', { create: true })).createWritable();
          await w.write('x');
          await w.close();
          wrote = 'yes';
        } catch (e) { wrote = e.name; }
        return { name: dir.name, asked, wrote };`);
      const r = await waitFor(() => outcome(host), { what: 'the stored handle' });
      assert.equal(r.ok?.name, 'Export', JSON.stringify(r));
      assert.equal(r.ok.asked, 'denied');
      assert.notEqual(r.ok.wrote, 'yes');
      assert.deepEqual(readdirSync(picked), ['01.mp4']);

      await clickToRun(host, "await showDirectoryPicker(); return 'picked';");
      assert.equal((await answer(host, 'Find Directory', '', 'Escape')).error, 'AbortError');
    } finally {
      await host.close();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
    rmSync(dataHome, { recursive: true, force: true });
  }
});

/** Starts a download of `size` bytes (or of `text`) under `name` from the page. */
function download(host, name, { text, size } = {}) {
  const data = text !== undefined ? JSON.stringify(text) : `new Uint8Array(${size})`;
  return host.evaluate(`(() => {
    const u = URL.createObjectURL(new Blob([${data}]));
    const a = document.createElement('a');
    a.href = u;
    a.download = ${JSON.stringify(name)};
    document.body.append(a);
    a.click();
    a.remove();
    return true;
  })()`);
}

const status = (host) => host.evaluate("(() => { const s = document.getElementById('status'); return { cls: s.className, text: s.textContent }; })()");

/** Mounts a small memory file system over `dir` (root only); false where not allowed. */
function mountTmpfs(dir, options) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

test('downloads: into the download folder under free names, never outside it; failures reach the status line', async () => {
  const { root, home, env } = tempHome();
  const downloads = join(home, 'Downloads');
  const host = await startHost({ env });
  const mounted = [];
  try {
    await host.waitForStudio();

    await download(host, '01.mp4', { text: 'erste' });
    await waitFor(() => existsSync(join(downloads, '01.mp4')) && readFileSync(join(downloads, '01.mp4'), 'utf8') === 'erste',
      { what: '01.mp4' });
    await download(host, '01.mp4', { text: 'zweite' });
    await waitFor(() => existsSync(join(downloads, '01 (2).mp4')) && readFileSync(join(downloads, '01 (2).mp4'), 'utf8') === 'zweite',
      { what: '01 (2).mp4' });
    assert.equal(readFileSync(join(downloads, '01.mp4'), 'utf8'), 'erste', 'the first file is untouched');

    // A name that climbs out of the folder lands inside it.
    await download(host, '../../Komplett.mp4', { text: 'ganz' });
    await waitFor(() => readdirSync(downloads).some((n) => n.includes('Komplett') && !n.endsWith('.download')),
      { what: 'the climbing name' });
    assert.deepEqual(readdirSync(root), ['home']);
    assert.deepEqual(readdirSync(home).filter((n) => n.includes('Komplett')), []);

    // The engine writes "<name>.download" first: a file of that name is not overwritten.
    writeFileSync(join(downloads, '06.mp4.download'), 'eigene Datei');
    await download(host, '06.mp4', { text: 'sechs' });
    await waitFor(() => existsSync(join(downloads, '06 (2).mp4')) && readFileSync(join(downloads, '06 (2).mp4'), 'utf8') === 'sechs',
      { what: '06 (2).mp4' });
    assert.equal(readFileSync(join(downloads, '06.mp4.download'), 'utf8'), 'eigene Datei');
    assert.ok(!existsSync(join(downloads, '06.mp4')));

    // A download folder that cannot be made: the user reads why.
    rmSync(downloads, { recursive: true });
    writeFileSync(downloads, 'kein Ordner');
    await download(host, '03.mp4', { text: 'drei' });
    let s = await waitFor(async () => { const v = await status(host); return v.text.includes('03.mp4') && v; }, { what: 'the folder failure' });
    assert.match(s.text, /^Download fehlgeschlagen: „03\.mp4“ – der Download-Ordner „.*“ ist nicht verfügbar\.$/);
    assert.match(s.cls, /\berr\b/);
    rmSync(downloads);
    mkdirSync(downloads);

    // Read-only and full download folders, where this machine lets the test mount them.
    if (mountTmpfs(downloads, 'ro,size=1m')) {
      mounted.push(downloads);
      await download(host, '04.mp4', { text: 'vier' });
      s = await waitFor(async () => { const v = await status(host); return v.text.includes('04.mp4') && v; }, { what: 'the read-only failure' });
      assert.match(s.text, /^Download fehlgeschlagen: „04\.mp4“ konnte im Download-Ordner nicht angelegt werden\.$/);
      execFileSync('umount', [downloads]);
      mounted.pop();
    }
    if (mountTmpfs(downloads, 'size=64k')) {
      mounted.push(downloads);
      await download(host, '05.mp4', { size: 4 << 20 });
      s = await waitFor(async () => { const v = await status(host); return v.text.includes('05.mp4') && v; }, { what: 'the full disk failure' });
      assert.match(s.text, /^Download fehlgeschlagen: „05\.mp4“ wurde nicht vollständig gespeichert – ist die Festplatte voll\?$/);
      await waitFor(() => readdirSync(downloads).length === 0, { what: 'no half-written file left' });
      execFileSync('umount', [downloads]);
      mounted.pop();
    }
    assert.deepEqual(readdirSync(downloads), [], 'failed downloads leave nothing');
  } finally {
    for (const m of mounted) try { execFileSync('umount', [m]); } catch { /* gone */ }
    await host.close();
    rmSync(root, { recursive: true, force: true });
  }
});

/** Types `text` into the dialog with this title and presses Return until `until()` holds. */
async function submitUntil(host, title, text, until) {
  const id = await dialog(host, title);
  return waitFor(async () => {
    if (await until()) return true;
    await run('xdotool', ['windowfocus', id]).catch(() => {});
    await run('xdotool', ['key', 'ctrl+a']);
    await run('xdotool', ['type', '--delay', '15', text]);
    await run('xdotool', ['key', 'Return']);
    return waitFor(until, { timeout: 3000, what: 'the next step' }).catch(() => false);
  }, { timeout: 30000, interval: 0, what: `the answer to "${title}"` });
}

const visible = async (host, title) => (await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(host.proc.pid), '--name', `^${title}$`])
  .catch(() => ({ stdout: '' }))).stdout.trim() !== '';

test('folder picker: a folder that a link leads out of is not handed to the page; the user picks again', async () => {
  const { root, home, env } = tempHome();
  const linked = join(home, 'A');
  const clean = join(home, 'B');
  mkdirSync(join(linked, 'tief'), { recursive: true });
  mkdirSync(clean);
  writeFileSync(join(home, 'geheim.txt'), 'GEHEIM');
  symlinkSync('..', join(linked, 'hoch'));
  symlinkSync('../../geheim.txt', join(linked, 'tief', 'geheim'));
  const host = await startHost({ env: { ...env, LANG: 'C', LC_ALL: '' } });
  try {
    await host.waitForStudio();
    // Page script that climbs out through the link, as the engine lets it where it can.
    await clickToRun(host, `
      const dir = await showDirectoryPicker({ mode: 'readwrite' });
      let read = 'nichts';
      try {
        const up = await dir.getDirectoryHandle('hoch', { create: true });
        read = await (await (await up.getFileHandle('geheim.txt')).getFile()).text();
      } catch (e) { read = e.name; }
      return { name: dir.name, read };`);
    await submitUntil(host, 'Find Directory', linked, async () => (await visible(host, 'Ordner nicht verwendbar')) || outcome(host));
    assert.equal(await outcome(host), undefined, 'the page has no folder yet');
    await submitUntil(host, 'Ordner nicht verwendbar', '', async () => !(await visible(host, 'Ordner nicht verwendbar')));
    const r = await answer(host, 'Find Directory', clean, 'Return');
    assert.deepEqual(r, { ok: { name: 'B', read: 'NotFoundError' } });
    assert.deepEqual(readdirSync(home).filter((n) => !n.startsWith('.')).sort(), ['A', 'B', 'geheim.txt']);
    assert.deepEqual(readdirSync(linked).sort(), ['hoch', 'tief']);
  } finally {
    await host.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('downloads: names that would hide a file or not fit are made safe, and the file is saved', async () => {
  const { root, home, env } = tempHome();
  // The download folder is the home folder itself: a valid XDG setting.
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME"\n');
  const host = await startHost({ env });
  const saved = (name, text) => existsSync(join(home, name)) && readFileSync(join(home, name), 'utf8') === text;
  try {
    await host.waitForStudio();
    for (const [name, want] of [
      ['.profile', 'profile'],
      ['. .bash_login', 'bash_login'],
      ['x/ ...bashrc', 'bashrc'],
      ['...', 'Download'],
      ['..', 'Download (2)'],
    ]) {
      await download(host, name, { text: `von ${name}` });
      await waitFor(() => saved(want, `von ${name}`), { what: `${JSON.stringify(name)} as ${want}` });
    }
    for (const n of ['.profile', '.bash_login', '.bashrc', '...']) assert.ok(!existsSync(join(home, n)), `no ${n}`);

    // Names too long for the engine's "<name>.download": cut before the extension,
    // on whole characters; every numbered name fits as well.
    const long = [
      ['ä'.repeat(123) + '.mp4', 'lang-250'],   // 250 bytes
      ['ä'.repeat(123) + '.mp4', 'lang-250 again'],
      ['b'.repeat(252) + '.mp4', 'lang-256'],
      ['€'.repeat(150) + '.webm', 'lang-455'],
    ];
    for (const [name, text] of long) {
      await download(host, name, { text });
      await waitFor(() => readdirSync(home).some((n) => /^(ä|bb|€)/.test(n) && !n.endsWith('.download') && saved(n, text)), { what: text });
    }
    const names = readdirSync(home).filter((n) => /^(ä|bb|€)/.test(n)).sort();
    assert.equal(names.length, 4, names.join('\n'));
    for (const n of names) {
      assert.ok(Buffer.byteLength(n) + '.download'.length <= 255, `${n.length} characters fit`);
      assert.ok(!n.includes('\ufffd'), 'cut on a character boundary');
      assert.match(n, /^(ä+( \(2\))?\.mp4|b+\.mp4|€+\.webm)$/);
    }
    assert.ok(names.some((n) => n.endsWith(' (2).mp4')));
    const s = await status(host);
    assert.doesNotMatch(s.text, /Download/);
  } finally {
    await host.close();
    rmSync(root, { recursive: true, force: true });
  }
});

/** What lies in dir, name → 'link → target' | 'dir 755' | 'file 644'; links not followed. */
function entries(dir) {
  const out = {};
  for (const n of readdirSync(dir).sort()) {
    const s = lstatSync(join(dir, n));
    const mode = (s.mode & 0o777).toString(8);
    out[n] = s.isSymbolicLink() ? `link → ${readlinkSync(join(dir, n))}` : `${s.isDirectory() ? 'dir' : 'file'} ${mode}`;
  }
  return out;
}

test('the export takes names held by links as taken and writes with the permissions of other new files', async (t) => {
  const m = media();
  const { outDir, evaluate, click, chooseFiles, pickInDialog, status, ended, done, failed } = await studio(t);
  const mask = process.umask();
  const file = `file ${(0o666 & ~mask).toString(8)}`;
  const folder = `dir ${(0o777 & ~mask).toString(8)}`;
  try {
    // Links that stay inside the folder (one leading out would refuse the folder).
    mkdirSync(join(outDir, 'Fotos'));
    writeFileSync(join(outDir, 'Fotos', 'bild.jpg'), 'altes Bild');
    writeFileSync(join(outDir, 'Fotos', 'film.mp4'), 'alter Film');
    symlinkSync('Fotos/bild.jpg', join(outDir, '01.jpg'));
    symlinkSync('Fotos/film.mp4', join(outDir, '02.mp4'));
    symlinkSync('Fotos', join(outDir, 'Job 01'));
    const before = entries(join(outDir, 'Fotos'));

    // Two jobs into job folders, then one job straight into the folder.
    await chooseFiles([m.red, m.a]);
    await click('#addQueue');
    await click('#addQueue');
    await click('#export');
    await pickInDialog(outDir);
    await ended(1, 2);
    assert.equal((await status())[0], 'st done', (await status())[1]);

    await click('#addQueue');
    await click('#export');
    await pickInDialog(outDir);
    await ended(3);
    assert.equal((await status())[0], 'st done', (await status())[1]);

    assert.deepEqual(entries(outDir), {
      '01 (2).jpg': file, '01.jpg': 'link → Fotos/bild.jpg', '02 (2).mp4': file, '02.mp4': 'link → Fotos/film.mp4',
      Fotos: entries(outDir).Fotos, 'Job 01': 'link → Fotos', 'Job 01 (2)': folder, 'Job 02': folder,
    });
    assert.deepEqual(entries(join(outDir, 'Fotos')), before, 'nothing written through a link');
    assert.equal(readFileSync(join(outDir, 'Fotos', 'film.mp4'), 'utf8'), 'alter Film');
    for (const job of ['Job 01 (2)', 'Job 02']) {
      assert.deepEqual(entries(join(outDir, job)), { '01.jpg': file, '02.mp4': file }, job);
    }
    assert.ok(statSync(join(outDir, '02 (2).mp4')).size > 1000, 'the video was written');
  } catch (e) {
    failed(e);
  } finally {
    await done();
  }
});
