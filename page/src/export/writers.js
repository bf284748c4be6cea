// Where finished exports go: a folder picked by the user, the host's downloads
// service, or a download of the web view; free file and folder names in a folder.
import { MAC, mac, macDir, isPath } from './bridge.js';
import { notePicked, linkNames, share } from './hostdir.js';

export { MAC, mac, toB64, macWriter, macDir } from './bridge.js';

/** The host downloads service, when the host offers one. */
export let saver = null;
/** The running job's folder; null outside a render. */
export let outDir = null;

export function setOutDir(d) {
  outDir = d || null;
}

/** Asks a host service registry (a global with `use`) once for its downloads service. */
export function initSaver(reg = globalThis.__qrnServices) {
  if (!reg || typeof reg.use !== 'function') return;
  Promise.resolve()
    .then(() => reg.use('downloads'))
    .then((s) => {
      if (s && typeof s.save === 'function') saver = s;
    })
    .catch((e) => console.info('no downloads service', e));
}
initSaver();

const abortError = () => {
  const e = new Error('abgebrochen');
  e.name = 'AbortError';
  return e;
};

/** The output folder, or null for downloads; rejects with an AbortError when the user cancels. */
export async function pickDir() {
  if (MAC) {
    const p = await mac('pickDir');
    if (p === '' || p === null || p === undefined || p === false) throw abortError();
    if (!isPath(p)) throw new Error('Das Programm hat keinen gültigen Ordner genannt.');
    return macDir(p);
  }
  if (typeof globalThis.showDirectoryPicker !== 'function') return null;
  let dir;
  try {
    dir = await globalThis.showDirectoryPicker({ id: 'quarnelo', mode: 'readwrite', startIn: 'downloads' });
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    console.info('no folder, downloads instead', e);
    return null;
  }
  // The engine grants only reading with the pick and asks for writing at the first
  // write, which then needs a user action of the last few seconds: photos, probes
  // and sound can take longer than that. Asked now, the grant holds for the render.
  if (typeof dir.requestPermission === 'function') {
    const p = await askWrite(dir);
    if (p !== 'granted') throw writeFailure(Object.assign(new Error(p), { name: 'NotAllowedError' }));
  }
  await notePicked(dir);
  return dir;
}

/**
 * Asks for writing in a freshly picked folder. After a dialog that stayed open
 * longer than a click's activation lasts, the page gets a new activation when the
 * picker returns, but the engine's browser side may hear of it only after the ask:
 * a refusal for want of activation is asked again a few times, shortly after.
 */
async function askWrite(dir, waits = [20, 50, 100, 200, 400]) {
  for (let i = 0; ; i++) {
    try {
      return await dir.requestPermission({ mode: 'readwrite' });
    } catch (e) {
      if (!(e && e.name === 'SecurityError') || i >= waits.length) throw writeFailure(e);
      await new Promise((r) => setTimeout(r, waits[i]));
    }
  }
}

export const FOLDER_FULL_TEXT = 'Der Ordner ist voll – auf dem Datenträger ist kein Platz mehr frei.';
export const FOLDER_READONLY_TEXT = 'In diesen Ordner darf nicht geschrieben werden.';
export const FOLDER_GONE_TEXT = 'Der Ordner oder die Datei ist nicht mehr da.';
export const FILE_CHANGED_TEXT = 'Die Datei wurde beim Schreiben von außen verändert.';
export const writeFailedText = (m) => `Schreiben fehlgeschlagen${m ? `: ${m}` : '.'}`;

/**
 * The German cause of a failed file operation in a picked folder, as an error that
 * keeps the engine's own one as `cause`. An error already in German passes as it is.
 */
export function writeFailure(e) {
  if (e && e.writeFailure) return e;
  const name = e && e.name;
  const text = name === 'QuotaExceededError' ? FOLDER_FULL_TEXT
    : name === 'NoModificationAllowedError' || name === 'NotAllowedError' || name === 'SecurityError' ? FOLDER_READONLY_TEXT
      : name === 'NotFoundError' ? FOLDER_GONE_TEXT
        : name === 'InvalidStateError' ? FILE_CHANGED_TEXT
          : writeFailedText(e && e.message);
  return Object.assign(new Error(text, { cause: e }), { writeFailure: true });
}

/** Hands a finished file without a folder of its own on. */
export async function saveBlob(blob, name) {
  if (MAC && outDir) return writeOut(blob, name, outDir);
  if (saver) {
    await saver.save({ filename: name, data: blob });
    return;
  }
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

/** Writes blob into dir under a free name, or hands it on as a download without a folder. */
export async function writeOut(blob, name, dir) {
  if (!dir) return saveBlob(blob, name);
  const free = await freeName(dir, name);
  let w = null, made = false;
  try {
    const fh = await dir.getFileHandle(free, { create: true });
    made = true;
    w = await fh.createWritable();
    await w.write(blob);
    await w.close();
  } catch (e) {
    if (w) await Promise.resolve(w.abort && w.abort()).catch(() => {});
    if (made) await removeUnfinished(dir, free);
    throw dir.mac ? e : writeFailure(e);
  }
  await share(dir, free);
  return free;
}

/** Removes a file that the export created; quietly, since it may be gone already. */
export async function removeFile(dir, name) {
  try {
    if (dir && typeof dir.removeEntry === 'function') await dir.removeEntry(name);
  } catch (e) {
    if (!isMissing(e)) console.info('could not remove', name, e);
  }
}

/**
 * The engine's swap file for a writer on name. When that name is taken the engine
 * numbers its swap instead, so `freeName` only hands out names whose swap is free.
 */
export const swapName = (name) => `${name}.crswap`;

/**
 * Removes a file whose writer failed or was aborted, and the swap file beside it
 * that the engine keeps until a failed writer is collected. `name` must come from
 * `freeName`: only then is the swap of that name the export's own.
 */
export async function removeUnfinished(dir, name) {
  await removeFile(dir, name);
  await removeFile(dir, swapName(name));
}

export const LAST_NO = 998;

/** The candidates for a name: itself, then with " (2)" up to " (998)" before ext. */
export function* nameCandidates(base, ext = '') {
  yield base + ext;
  for (let k = 2; k <= LAST_NO; k++) yield `${base} (${k})${ext}`;
}

/** True when a lookup's failure says that nothing of that name exists. */
const isMissing = (e) => !!e && e.name === 'NotFoundError';

async function firstFree(cands, look, links) {
  for (const c of cands) {
    // The web view cannot see a link, and would write through it or over it.
    if (links.has(c)) continue;
    try {
      await look(c);
    } catch (e) {
      if (isMissing(e)) return c;
      // Anything else (a folder where a file is sought, no permission) is not free.
    }
  }
  return null;
}

export const noFreeNameText = (name) => `Kein freier Dateiname mehr für „${name}“ in diesem Ordner.`;

/**
 * A name for a new file in dir that nothing there has; never an existing one. In a
 * folder of the web view the name's swap file must be free too, so that removing
 * the swap after a stop or a failed write never removes someone else's file.
 */
export async function freeName(dir, name) {
  const dot = name.lastIndexOf('.');
  const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  const links = await linkNames(dir);
  const look = async (c) => {
    try {
      return await dir.getFileHandle(c);
    } catch (e) {
      if (dir.mac || !isMissing(e)) throw e;
    }
    // Taken when anything, a link included, holds the swap name; free only when missing.
    if (links.has(swapName(c))) return null;
    return dir.getFileHandle(swapName(c));
  };
  const free = await firstFree(nameCandidates(base, ext), look, links);
  if (free === null) throw new Error(noFreeNameText(name));
  return free;
}

export const noFreeDirText = (name) => `Kein freier Ordnername mehr für „${name}“ in diesem Ordner.`;

/**
 * A name for a new sub-folder of dir that nothing there has; with every numbered
 * name taken, the plain name, whose folder is then used as it is (its new files
 * still get free names of their own).
 */
export async function freeDir(dir, name) {
  const links = await linkNames(dir);
  const free = await firstFree(nameCandidates(name), (c) => dir.getDirectoryHandle(c), links);
  if (free !== null) return free;
  // All numbered names taken: the plain name's folder is used, unless a link holds it.
  if (links.has(name)) throw new Error(noFreeDirText(name));
  return name;
}
