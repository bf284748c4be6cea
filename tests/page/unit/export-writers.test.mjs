// Free names over a fake folder and the native file bridge over a fake peer. The
// peer is installed before the modules load, since the page fixes MAC at start.
import { test } from 'node:test';
import assert from 'node:assert/strict';

/** A peer that records every message and answers from `answer(type, data)`. */
function peer(answer = () => true) {
  const sent = [];
  const gates = [];
  const send = async (type, data = {}) => {
    sent.push({ type, ...data });
    if (gates.length && type === 'fwrite') await gates.shift();
    return answer(type, data);
  };
  return { sent, gates, send };
}

const bridge = peer((type, data) => (type === 'pickDir' ? bridge.next : type === 'exists' ? bridge.have.has(data.path) : true));
bridge.have = new Set();
globalThis.window = { webkit: { messageHandlers: { qrn: { postMessage: (m) => bridge.send(m.type, m.data) } } } };

const W = await import('../../../page/src/export/writers.js');
const { macWriter, macDir, toB64, freeName, freeDir, pickDir, saveBlob, setOutDir, writeFailure, MAC } = W;
const { OPEN_FAIL, WRITE_FAIL, MKDIR_FAIL } = await import('../../../page/src/export/bridge.js');

const notFound = () => Object.assign(new Error('missing'), { name: 'NotFoundError' });

/** A folder of the web view: files and folders by name; `odd` names fail with another error. */
function fakeDir({ files = [], dirs = [], odd = {} } = {}) {
  const f = new Set(files);
  const d = new Set(dirs);
  const look = (set) => async (name) => {
    if (odd[name]) throw Object.assign(new Error(odd[name]), { name: odd[name] });
    if (!set.has(name)) throw notFound();
    return { name };
  };
  return { getFileHandle: look(f), getDirectoryHandle: look(d) };
}

test('free file and folder names', async () => {
  assert.equal(await freeName(fakeDir(), '01.mp4'), '01.mp4');
  assert.equal(await freeName(fakeDir({ files: ['01.mp4', '01 (2).mp4'] }), '01.mp4'), '01 (3).mp4');
  assert.equal(await freeName(fakeDir({ files: ['01.mp4'], dirs: ['01 (2).mp4'] }), '01.mp4'), '01 (2).mp4');
  // A folder of that name, or a lookup without permission, is not a free name.
  assert.equal(await freeName(fakeDir({ odd: { 'Komplett.mp4': 'TypeMismatchError', 'Komplett (2).mp4': 'NotAllowedError' } }), 'Komplett.mp4'), 'Komplett (3).mp4');
  assert.equal(await freeName(fakeDir({ files: ['a.b.mp4'] }), 'a.b.mp4'), 'a.b (2).mp4');
  // The engine's swap file of a name must be free too: a file or folder there takes the name.
  assert.equal(await freeName(fakeDir({ files: ['01.mp4.crswap', '01 (3).mp4'], odd: { '01 (2).mp4.crswap': 'TypeMismatchError' } }), '01.mp4'), '01 (4).mp4');
  assert.equal(await freeDir(fakeDir({ dirs: ['Job 03', 'Job 03 (2)'] }), 'Job 03'), 'Job 03 (3)');
  assert.equal(await freeDir(fakeDir({ files: ['Job 01'], odd: { 'Job 01': 'TypeMismatchError' } }), 'Job 01'), 'Job 01 (2)');

  const all = ['01.mp4', ...Array.from({ length: 997 }, (_, i) => `01 (${i + 2}).mp4`)];
  await assert.rejects(freeName(fakeDir({ files: all }), '01.mp4'), { message: 'Kein freier Dateiname mehr für „01.mp4“ in diesem Ordner.' });
  assert.equal(await freeName(fakeDir({ files: all.slice(0, -1) }), '01.mp4'), '01 (998).mp4');
  // Every folder name taken: the plain one, whose folder is then used as it is.
  const jobs = ['Job 02', ...Array.from({ length: 997 }, (_, i) => `Job 02 (${i + 2})`)];
  assert.equal(await freeDir(fakeDir({ dirs: jobs }), 'Job 02'), 'Job 02');
  assert.equal(await freeDir(fakeDir({ dirs: jobs.slice(0, -1) }), 'Job 02'), 'Job 02 (998)');
});

test('failed writes in a picked folder name their cause in German', () => {
  const cases = [
    ['QuotaExceededError', 'The operation failed because it would cause the application to exceed its storage quota.', W.FOLDER_FULL_TEXT],
    ['NoModificationAllowedError', 'An attempt was made to write to a file or directory which could not be modified', W.FOLDER_READONLY_TEXT],
    ['NotAllowedError', 'denied', W.FOLDER_READONLY_TEXT],
    ['NotFoundError', 'A requested file or directory could not be found', W.FOLDER_GONE_TEXT],
    ['InvalidStateError', 'changed', W.FILE_CHANGED_TEXT],
    ['UnknownError', 'disk on fire', 'Schreiben fehlgeschlagen: disk on fire'],
  ];
  for (const [name, message, text] of cases) {
    const e = Object.assign(new Error(message), { name });
    const f = writeFailure(e);
    assert.equal(f.message, text, name);
    assert.equal(f.cause, e);
    assert.equal(writeFailure(f), f, 'a German failure passes unchanged');
  }
  assert.equal(W.FOLDER_FULL_TEXT.startsWith('Der Ordner ist voll'), true);
});

/**
 * A folder of the web view that writes as the engine does: a writer's swap file is
 * the name with ".crswap", or numbered when that is taken, and a failed writer
 * leaves its swap behind. Every write fails as on a full disk.
 */
function fullDir(files) {
  const f = new Map(Object.entries(files));
  const swapOf = (name) => [`${name}.crswap`, ...Array.from({ length: 9 }, (_, i) => `${name}.${i + 1}.crswap`)].find((n) => !f.has(n));
  return {
    f,
    async getFileHandle(name, { create = false } = {}) {
      if (!f.has(name)) {
        if (!create) throw notFound();
        f.set(name, '');
      }
      return {
        async createWritable() {
          f.set(swapOf(name), '');
          return {
            async write() { throw Object.assign(new Error('quota'), { name: 'QuotaExceededError' }); },
            async abort() { throw new TypeError('errored stream'); },
          };
        },
      };
    },
    async removeEntry(name) {
      if (!f.delete(name)) throw notFound();
    },
  };
}

test('a failed write removes the file and swap it made and never a file of the user', async () => {
  const dir = fullDir({ '01.mp4.crswap': 'mine', '02.jpg': 'mine' });
  await assert.rejects(W.writeOut(new Blob(['x']), '01.mp4', dir), { message: W.FOLDER_FULL_TEXT });
  await assert.rejects(W.writeOut(new Blob(['x']), '02.jpg', dir), { message: W.FOLDER_FULL_TEXT });
  assert.deepEqual(Object.fromEntries(dir.f), { '01.mp4.crswap': 'mine', '02.jpg': 'mine' });
});

test('Base64 of bytes and blobs', async () => {
  const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
  assert.equal(await toB64(bytes), Buffer.from(bytes).toString('base64'));
  assert.equal(await toB64(new Blob([bytes.subarray(0, 5)])), Buffer.from(bytes.subarray(0, 5)).toString('base64'));
  assert.equal(await toB64(new Uint8Array(0)), '');
});

test('bridge writer: writes in order, pending, first failure kept, close discards', async () => {
  let writes = 0;
  const p = peer((type) => {
    if (type === 'fopen') return 'f1';
    if (type === 'fwrite') return ++writes !== 2; // the second write is not confirmed
    return true;
  });
  let release;
  p.gates.push(new Promise((r) => { release = r; }));
  const w = macWriter('/out/01.mp4', p.send);
  const buf = Uint8Array.from([1, 2, 3]);
  w.writeAt(100, buf);
  buf.fill(9); // the writer took its copy at once
  w.writeAt(0, Uint8Array.from([4, 5]));
  w.writeAt(3, Uint8Array.from([6]));
  assert.equal(w.pending, 6);
  release();
  await assert.rejects(w.close(), { message: WRITE_FAIL });
  assert.equal(w.failed.message, WRITE_FAIL);
  assert.equal(w.pending, 0);
  assert.deepEqual(p.sent, [
    { type: 'fopen', path: '/out/01.mp4' },
    { type: 'fwrite', id: 'f1', pos: 100, b64: 'AQID' },
    { type: 'fwrite', id: 'f1', pos: 0, b64: 'BAU=' },
    { type: 'fabort', id: 'f1' },
  ]);
});

test('bridge writer: open answers', async () => {
  for (const id of [0, '']) {
    const p = peer((type) => (type === 'fopen' ? id : true));
    const w = macWriter('/x/a.mp4', p.send);
    await w.write(new Blob([Uint8Array.from([1])]));
    await w.close();
    assert.deepEqual(p.sent.map((m) => [m.type, m.id]), [['fopen', undefined], ['fwrite', id], ['fclose', id]], `id ${JSON.stringify(id)}`);
  }
  for (const id of [null, undefined]) {
    const p = peer((type) => (type === 'fopen' ? id : true));
    const w = macWriter('/x/a.mp4', p.send);
    await assert.rejects(w.write(new Blob([Uint8Array.from([1])])), { message: OPEN_FAIL });
    await assert.rejects(w.close(), { message: OPEN_FAIL });
    await w.abort();
    assert.deepEqual(p.sent.map((m) => m.type), ['fopen'], 'nothing but the open when there is no file id');
  }
  const p = peer((type) => (type === 'fopen' ? 7 : true));
  const w = macWriter('/x/b.mp4', p.send);
  w.writeAt(0, Uint8Array.from([1]));
  await w.abort();
  assert.deepEqual(p.sent.map((m) => m.type), ['fopen', 'fwrite', 'fabort']);
});

test('bridge folder handle', async () => {
  const p = peer((type, data) => (type === 'exists' ? data.path === '/o/01.mp4' : type === 'mkdir' ? data.path !== '/o/bad' : 'id'));
  const d = macDir('/o', p.send);
  assert.equal(d.mac, true);
  assert.equal(d.path, '/o');
  const fh = await d.getFileHandle('02.mp4', { create: true });
  assert.deepEqual(p.sent, [], 'a file is first made when its writer opens');
  await (await fh.createWritable()).close();
  assert.deepEqual(p.sent.map((m) => [m.type, m.path]), [['fopen', '/o/02.mp4'], ['fclose', undefined]]);
  assert.equal(await freeName(d, '01.mp4'), '01 (2).mp4');
  await assert.rejects(d.getDirectoryHandle('Job 01'), { message: 'fehlt' });
  const sub = await d.getDirectoryHandle('Job 01', { create: true });
  assert.deepEqual([sub.mac, sub.path], [true, '/o/Job 01']);
  await assert.rejects(d.getDirectoryHandle('bad', { create: true }), { message: MKDIR_FAIL });
});

test('folder choice and saving over the bridge', async () => {
  assert.equal(MAC, true);
  for (const none of ['', null, undefined, false]) {
    bridge.next = none;
    await assert.rejects(pickDir(), { name: 'AbortError', message: 'abgebrochen' });
  }
  for (const bad of [42, {}, ['/x'], true]) {
    bridge.next = bad;
    await assert.rejects(pickDir(), (e) => e.name !== 'AbortError' && /keinen gültigen Ordner/.test(e.message));
  }
  bridge.next = '/home/u/Filme';
  const dir = await pickDir();
  assert.deepEqual([dir.mac, dir.path], [true, '/home/u/Filme']);

  // A finished file with the job's folder goes into that folder under a free name.
  bridge.have.add('/home/u/Filme/03.jpg');
  bridge.sent.length = 0;
  setOutDir(dir);
  await saveBlob(new Blob([Uint8Array.from([255, 216])]), '03.jpg');
  setOutDir(null);
  assert.deepEqual(bridge.sent.map((m) => [m.type, m.path || m.b64 || '']), [
    ['exists', '/home/u/Filme/03.jpg'], ['exists', '/home/u/Filme/03 (2).jpg'],
    ['fopen', '/home/u/Filme/03 (2).jpg'], ['fwrite', '/9g='], ['fclose', ''],
  ]);
});
