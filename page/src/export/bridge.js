// The native file bridge of a native host (message channel "qrn"): absent on this
// desktop host, where MAC stays false and nothing here is ever sent.

const handler = () => globalThis.window?.webkit?.messageHandlers?.qrn;

/** True when the host offers the native file bridge; fixed at script start. */
export const MAC = !!handler();

/** One bridge message; resolves with the host's answer. */
export function mac(type, data = {}) {
  const h = handler();
  if (!h) return Promise.reject(new Error('Keine Verbindung zum Programm.'));
  return Promise.resolve(h.postMessage({ type, data }));
}

/** Standard padded Base64 of a byte array or Blob. */
export async function toB64(part) {
  const bytes = part instanceof Uint8Array ? part : new Uint8Array(await new Blob([part]).arrayBuffer());
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** A path answer of the host is used only when it is a non-empty text. */
export const isPath = (p) => typeof p === 'string' && p.length > 0;

export const OPEN_FAIL = 'Datei konnte nicht angelegt werden.';
export const WRITE_FAIL = 'Schreiben fehlgeschlagen – ist die Festplatte voll?';
export const MKDIR_FAIL = 'Ordner konnte nicht angelegt werden.';

/**
 * A writer for a new file at path on the bridge. Its messages form one chain: each
 * starts after the one before has ended, and after the first failure the rest are
 * skipped. `send` is the message function (the bridge by default).
 */
export function macWriter(path, send = mac) {
  let id = null;
  let failed = null;
  let pending = 0;
  const fail = (e) => {
    if (!failed) failed = e instanceof Error ? e : new Error(String(e));
  };
  let chain = Promise.resolve(send('fopen', { path })).then(
    (r) => {
      if (r === null || r === undefined) fail(new Error(OPEN_FAIL));
      else id = r;
    },
    fail,
  );
  const w = {
    get failed() { return failed; },
    get pending() { return pending; },
    writeAt(pos, data) {
      // A copy now: the caller reuses its buffer at once.
      const copy = data instanceof Blob ? data : new Uint8Array(data);
      const n = copy instanceof Blob ? copy.size : copy.byteLength;
      pending += n;
      // One chain: each write starts after the one before; after a failure the rest skip.
      chain = chain.then(async () => {
        try {
          if (failed) return;
          const ok = await send('fwrite', { id, pos, b64: await toB64(copy) });
          if (!ok) fail(new Error(WRITE_FAIL));
        } catch (e) {
          fail(e);
        } finally {
          pending -= n;
        }
      });
    },
    async write(blob) {
      w.writeAt(0, blob);
      await chain;
      if (failed) throw failed;
    },
    async close() {
      await chain;
      if (failed) {
        if (id !== null) await Promise.resolve(send('fabort', { id })).catch(() => {});
        throw failed;
      }
      await send('fclose', { id });
    },
    async abort() {
      await chain;
      if (id !== null) await send('fabort', { id });
    },
  };
  return w;
}

/** A bridge folder handle: the folder operations of the export over the bridge. */
export function macDir(path, send = mac) {
  const at = (name) => `${path}/${name}`;
  const exists = async (name) => {
    if (!(await send('exists', { path: at(name) }))) {
      const e = new Error('fehlt');
      e.name = 'NotFoundError';
      throw e;
    }
  };
  return {
    mac: true,
    path,
    kind: 'directory',
    async getFileHandle(name, opts = {}) {
      if (!opts.create) await exists(name);
      return { kind: 'file', name, path: at(name), createWritable: async () => macWriter(at(name), send) };
    },
    async getDirectoryHandle(name, opts = {}) {
      if (!opts.create) {
        await exists(name);
        return macDir(at(name), send);
      }
      if (!(await send('mkdir', { path: at(name) }))) throw new Error(MKDIR_FAIL);
      return macDir(at(name), send);
    },
    async removeEntry() {},
  };
}
