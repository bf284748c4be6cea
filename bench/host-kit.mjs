// One fresh real host per measurement: a bench bundle evaluated in the studio page,
// the file given to an input #benchFile, and the resident memory of the host's
// processes sampled while the page works.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startHost, waitFor } from '../tests/app/harness.mjs';
import { answerFolderDialog } from '../tests/app/render-kit.mjs';

/** Total resident memory (MiB) of a process group: the host and its engine processes. */
function groupRss(pgid) {
  const out = execFileSync('ps', ['-o', 'rss=', '-g', String(pgid)], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean).reduce((a, b) => a + Number(b), 0) / 1024;
}

/** The bench entry (a path beside the caller) bundled into one script text. */
export async function benchBundle(entryUrl, plugins = []) {
  return (await build({
    plugins,
    entryPoints: [fileURLToPath(entryUrl)],
    bundle: true, write: false, format: 'iife', target: 'chrome102', logLevel: 'warning',
  })).outputFiles[0].text;
}

/**
 * Picks `folder` in the desktop's folder dialog, opened by a real click on the bench's
 * button, as a user does: the host then knows the folder and checks it for links
 * like any export's.
 */
async function pickFolder(host, folder) {
  const main = await waitFor(() => host.window(), { what: 'the main window' });
  for (const type of ['mousePressed', 'mouseReleased']) {
    await host.client.Input.dispatchMouseEvent({ type, x: 60, y: 30, button: 'left', clickCount: 1 });
  }
  const picking = host.client.Runtime.evaluate({ expression: 'window.__exportBench.picking', awaitPromise: true, returnByValue: true });
  // A pick that ends without a dialog says why.
  const r = await Promise.race([picking, answerFolderDialog(host, main.id, folder, { timeout: 120000 }).then(() => picking)]);
  if (r.exceptionDetails || r.result.value !== true) throw new Error(`no folder picked: ${r.exceptionDetails?.exception?.description || JSON.stringify(r.result.value)}`);
}

/**
 * Evaluates `expr` in a fresh host with `bundle` loaded and `file` in #benchFile,
 * after `folder` (when given) was picked in the folder dialog. Returns its result
 * (or { error }) with the memory before (base) and at its peak, in MiB.
 */
export async function inFreshHost(bundle, file, expr, { folder } = {}) {
  const host = await startHost({ env: { QTWEBENGINE_CHROMIUM_FLAGS: process.env.QTWEBENGINE_CHROMIUM_FLAGS || '--ignore-gpu-blocklist' } });
  try {
    await host.waitForStudio();
    await host.evaluate(bundle);
    await host.evaluate(`(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'benchFile'; i.hidden = true; document.body.append(i); })()`);
    const { root } = await host.client.DOM.getDocument();
    const { nodeId } = await host.client.DOM.querySelector({ nodeId: root.nodeId, selector: '#benchFile' });
    await host.client.DOM.setFileInputFiles({ nodeId, files: [file] });
    if (folder) await pickFolder(host, folder);
    await host.client.HeapProfiler.collectGarbage();
    const base = groupRss(host.proc.pid);
    let peak = base;
    const timer = setInterval(() => { try { peak = Math.max(peak, groupRss(host.proc.pid)); } catch { /* ended */ } }, 100);
    let r;
    try {
      r = await host.evaluate(expr);
    } catch (e) {
      r = { error: host.exited ? `host ended: ${JSON.stringify(host.exited)}` : e.message };
    }
    clearInterval(timer);
    return { base, peak, ...r };
  } finally {
    await host.close();
  }
}
