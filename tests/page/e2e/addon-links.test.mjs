import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openAddonPage, closeBrowser, OPEN_URL } from './addon-kit.mjs';

let s;
before(async () => { s = await openAddonPage('<!doctype html><body><p id="p">x</p></body>'); });
after(async () => { await s?.close(); await closeBrowser(); });

test('window-opening wrapper: outside addresses go to the browser and yield null', async () => {
  const rows = [
    // [argument, outside address sent to the browser, or null when the page's own open runs]
    ['https://www.zelvora.de/x?y=1#z', 'https://www.zelvora.de/x?y=1#z'],
    ['http://example.org:8080', 'http://example.org:8080/'],
    ['//example.org/p', 'http://example.org/p'],
    ['HTTPS://EXAMPLE.ORG/A', 'https://example.org/A'],
    ['http://127.0.0.1:9/', 'http://127.0.0.1:9/'],
    ['http://[::1]/', 'http://[::1]/'],
    ['http://localhost./', 'http://localhost./'],
    ['http://xlocalhost/', 'http://xlocalhost/'],
    ['http://localhost.evil.test/', 'http://localhost.evil.test/'],
    ['/quarnelo/index.html', null],
    ['other.html', null],
    ['http://localhost:1234/x', null],
    ['https://LOCALHOST/', null],
    ['http://a.b.localhost/', null],
    ['about:blank', null],
    ['data:text/html,hi', null],
    ['http://example.org:99999/', null],  // does not parse: not outside
  ];
  for (const [arg, sent] of rows) {
    await s.reset();
    const r = await s.page.evaluate((a) => {
      const res = window.open(a, '_blank', 'noopener');
      return { res, opened: window.__opened, calls: window.__calls };
    }, arg);
    if (sent) {
      assert.equal(r.res, null, arg);
      assert.deepEqual(r.calls, [[OPEN_URL, { url: sent }]], arg);
      assert.deepEqual(r.opened, [], arg);
    } else {
      assert.deepEqual(r.res, { fake: true }, arg);
      assert.deepEqual(r.calls, [], arg);
      assert.deepEqual(r.opened, [[arg, '_blank', 'noopener']], arg);
    }
  }
  // Without arguments the page's own function runs with none.
  await s.reset();
  assert.deepEqual(await s.page.evaluate(() => [window.open(), window.__opened, window.__calls]), [{ fake: true }, [[]], []]);
});

test('outside-link handler: which clicks go to the browser', async () => {
  const rows = [
    // [markup of the link (the click goes to its innermost element), sent address or null]
    ['<a href="https://www.zelvora.de/">x</a>', 'https://www.zelvora.de/'],
    ['<a href="https://example.org/a" target="_blank"><span><b>deep</b></span></a>', 'https://example.org/a'],
    ['<a href="//example.org/p">x</a>', 'http://example.org/p'],
    ['<a href="https://example.org/f.zip" download>x</a>', null],
    ['<a href="mailto:a@b.de">x</a>', null],
    ['<a href="tel:+4930123">x</a>', null],
    ['<a href="/own/page">x</a>', null],
    ['<a href="http://app.localhost:8/">x</a>', null],
    ['<a>no href</a>', null],
  ];
  for (const [markup, sent] of rows) {
    await s.reset();
    const r = await s.page.evaluate((m) => {
      const box = document.createElement('div');
      box.innerHTML = m;
      document.body.appendChild(box);
      let el = box;
      while (el.firstElementChild) el = el.firstElementChild;
      let seen = null;
      // The page's own handler still receives the event, with its default cancelled.
      const own = (e) => { seen = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', own);
      el.click();
      window.removeEventListener('click', own);
      box.remove();
      return { seen, calls: window.__calls };
    }, markup);
    assert.equal(r.seen, Boolean(sent), markup);
    assert.deepEqual(r.calls, sent ? [[OPEN_URL, { url: sent }]] : [], markup);
  }
});

test('a real mouse click on an outside link keeps the page and asks the browser once', async () => {
  await s.reset();
  await s.page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<a id="out" href="https://example.org/go" style="font-size:40px">go</a>');
  });
  const before = s.page.url();
  await s.page.click('#out');
  // A later open through the wrapper: a second open of the link would come before it.
  await s.page.evaluate(() => window.open('https://example.org/marke'));
  await s.page.waitForFunction(() => window.__calls.some(([, a]) => a.url === 'https://example.org/marke'));
  const calls = await s.calls();
  assert.equal(s.page.url(), before);
  assert.deepEqual(calls, [[OPEN_URL, { url: 'https://example.org/go' }], [OPEN_URL, { url: 'https://example.org/marke' }]]);
});

test('a failing open-URL command changes nothing for the page', async () => {
  await s.reset();
  const r = await s.page.evaluate(async () => {
    window.__answer = () => ({ reject: 'Not allowed to open url x' });
    const res = window.open('https://example.org/');
    await new Promise((ok) => setTimeout(ok, 50));
    window.__answer = null;
    return res;
  });
  assert.equal(r, null);
  assert.deepEqual(s.errors, []);
});

test('the once-guard: a second run in the same document changes nothing', async () => {
  await s.reset();
  const { ADDON } = await import('./addon-kit.mjs');
  const r = await s.page.evaluate(async (src) => {
    window.__answer = (n) => (n === 'dh_fetch' ? { status: 200, headers: {}, body: '' } : null);
    const before = window.fetch;
    (0, eval)(src);
    const same = window.fetch === before;
    document.body.insertAdjacentHTML('beforeend', '<a id="o2" href="https://example.org/2">x</a>');
    document.getElementById('o2').click();
    await fetch('/api/once');
    window.__answer = null;
    return { same, guard: window.__ombrelWin, calls: window.__calls.map((c) => c[0]) };
  }, ADDON);
  assert.equal(r.same, true);
  assert.equal(r.guard, 1);
  assert.deepEqual(r.calls, [OPEN_URL, 'dh_fetch']);
});
