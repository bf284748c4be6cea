// The host's part in writing into a picked folder. This web view hides links from
// the page and follows them when a name is opened with create set, so the host names
// the links of a folder (they count as taken names) and gives the files and folders
// the export made the permissions of other new files (the engine makes them
// owner-only). Without the host's command bridge (a plain browser) both do nothing.

const ipc = () => globalThis.__qrnIpc;

export const UNCHECKED_TEXT = 'Der gewählte Ordner ließ sich nicht auf Verknüpfungen prüfen';

/** The picked folder and the host's number for it; `error` when the host named none. */
let picked = null;

/** Takes note of the folder just picked, before anything else can be picked. */
export async function notePicked(dir) {
  picked = null;
  const i = ipc();
  if (!i || !dir || dir.mac) return;
  try {
    picked = { dir, root: await i.invoke('plugin:folder.picked') };
  } catch (e) {
    picked = { dir, error: String(e) };
  }
}

/** Where dir lies for the host: { root, path }; null when it is not below the picked folder. */
async function where(dir) {
  if (!picked || picked.error) return null;
  const path = dir === picked.dir ? [] : await picked.dir.resolve(dir);
  return path ? { root: picked.root, path } : null;
}

/** The names held by links in dir, as a Set; empty without the host. */
export async function linkNames(dir) {
  const i = ipc();
  if (!i || !dir || dir.mac) return new Set();
  const at = await where(dir);
  if (!at) throw new Error(`${UNCHECKED_TEXT}${picked?.error ? `: ${picked.error}` : '.'}`);
  try {
    return new Set(await i.invoke('plugin:folder.links', at));
  } catch (e) {
    throw new Error(`${UNCHECKED_TEXT}: ${e}`);
  }
}

/** Gives the file or folder `name` in dir the permissions of other new files; quietly. */
export async function share(dir, name) {
  const i = ipc();
  if (!i || !dir || dir.mac) return;
  try {
    const at = await where(dir);
    if (at) await i.invoke('plugin:folder.share', { ...at, name });
  } catch (e) {
    console.info('permissions of', name, e);
  }
}
