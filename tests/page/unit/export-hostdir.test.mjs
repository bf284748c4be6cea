// The host's folder commands as the export uses them: names held by links are taken,
// what the export made gets shared, and a folder the host cannot check fails the
// export instead of being written blind. The host is a fake command bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { freeName, freeDir, writeOut } from '../../../page/src/export/writers.js';
import { notePicked, UNCHECKED_TEXT } from '../../../page/src/export/hostdir.js';

const notFound = () => Object.assign(new Error('missing'), { name: 'NotFoundError' });

/** A folder of the web view; `below` maps sub-folder handles to their path from it. */
function fakeDir({ files = [], dirs = [], below = new Map() } = {}) {
  const f = new Set(files);
  const d = new Set(dirs);
  const look = (set) => async (name, opts = {}) => {
    if (!set.has(name) && !opts.create) throw notFound();
    set.add(name);
    return {
      name,
      createWritable: async () => ({ write: async () => {}, close: async () => { f.add(name); }, abort: async () => {} }),
    };
  };
  return { getFileHandle: look(f), getDirectoryHandle: look(d), resolve: async (h) => below.get(h) ?? null, files: f };
}

/** A command bridge that answers the folder commands from `links` (path → names). */
function fakeHost({ links = {}, fail = {} } = {}) {
  const calls = [];
  globalThis.__qrnIpc = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (fail[name]) throw fail[name];
      if (name === 'plugin:folder.picked') return 3;
      if (name === 'plugin:folder.links') return links[args.path.join('/')] || [];
      return null;
    },
  };
  return calls;
}

test('names held by links are taken, in the picked folder and below it', async () => {
  const job = fakeDir();
  const root = fakeDir({ files: ['01.mp4'], below: new Map([[job, ['Job 01 (2)']]]) });
  const calls = fakeHost({ links: { '': ['01 (2).mp4', '01 (3).mp4.crswap', 'Job 01', 'Job 01 (2)x'], 'Job 01 (2)': ['02.mp4'] } });
  await notePicked(root);
  // A link where the engine would put its swap file takes the name as well.
  assert.equal(await freeName(root, '01.mp4'), '01 (4).mp4');
  assert.equal(await freeDir(root, 'Job 01'), 'Job 01 (2)');
  assert.equal(await freeName(job, '02.mp4'), '02 (2).mp4');
  assert.deepEqual(calls.filter(([n]) => n === 'plugin:folder.links').map(([, a]) => a), [
    { root: 3, path: [] }, { root: 3, path: [] }, { root: 3, path: ['Job 01 (2)'] },
  ]);
});

test('a folder the host cannot check is not written to', async () => {
  const root = fakeDir();
  fakeHost({ fail: { 'plugin:folder.links': 'Der Ordner ließ sich nicht auf Verknüpfungen prüfen: cannot open' } });
  await notePicked(root);
  await assert.rejects(freeName(root, '01.mp4'), (e) => e.message.startsWith(UNCHECKED_TEXT) && /cannot open/.test(e.message));
  await assert.rejects(writeOut(new Blob(['x']), '01.mp4', root), (e) => e.message.startsWith(UNCHECKED_TEXT));
  assert.deepEqual([...root.files], [], 'nothing made');

  // Not below the picked folder, or no folder number from the host.
  await assert.rejects(freeName(fakeDir(), '01.mp4'), (e) => e.message.startsWith(UNCHECKED_TEXT));
  fakeHost({ fail: { 'plugin:folder.picked': 'Es wurde noch kein Ordner gewählt.' } });
  await notePicked(root);
  await assert.rejects(freeDir(root, 'Job 01'), /Es wurde noch kein Ordner gewählt\./);
});

test('a written file is shared after it is complete; a refusal of that does not fail the export', async () => {
  const root = fakeDir();
  let calls = fakeHost();
  await notePicked(root);
  assert.equal(await writeOut(new Blob(['x']), '01.jpg', root), '01.jpg');
  assert.deepEqual(calls.at(-1), ['plugin:folder.share', { root: 3, path: [], name: '01.jpg' }]);
  assert.ok(root.files.has('01.jpg'));

  calls = fakeHost({ fail: { 'plugin:folder.share': 'Die Rechte ließen sich nicht setzen: Operation not permitted' } });
  assert.equal(await writeOut(new Blob(['x']), '01.jpg', root), '01 (2).jpg');
  assert.equal(calls.at(-1)[0], 'plugin:folder.share');
});

test('without the host nothing is asked and names are judged by the folder alone', async () => {
  delete globalThis.__qrnIpc;
  const root = fakeDir({ files: ['01.mp4'] });
  await notePicked(root);
  assert.equal(await freeName(root, '01.mp4'), '01 (2).mp4');
  assert.equal(await writeOut(new Blob(['x']), '02.mp4', root), '02.mp4');
});
