import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openAddonPage, closeBrowser, OPEN_URL, SITE, PLATFORM } from './addon-kit.mjs';

after(closeBrowser);

const M = '\u00b7';

// A page drawn as a web application window: frame, title bar with three window dots
// and a word logo, a chip, a framed card that the style rules do not know.
const FRAMED = `<!doctype html><html><head><style>
  body { padding: 30px; background: #fff linear-gradient(red, blue); }
  .win { max-width: 900px; border-radius: 14px; box-shadow: 0 0 20px #000; }
  .dots i { display: inline-block; width: 12px; height: 12px; background: rgb(255, 95, 87); }
  .card { width: 700px; border-radius: 10px; box-shadow: 0 2px 4px #000; }
  .card .x { width: 10px; height: 10px; background: rgb(255, 95, 87); }
</style></head><body>
<div class="win"><div class="tb"><span class="dots"><i></i><i></i><i></i></span><span class="l">Vorher</span>
  <a id="logoLink" href="${SITE}"><img id="word" src="/assets/logo-word-white.svg" style="height:20px;width:100px"></a>
  <span class="chip b">Webversion: 2</span></div>
  <div class="body"><span class="l" id="stageTag">Vorher</span><p id="t1">Version 1.0 · Web</p></div>
</div>
<div class="card"><span><b class="x"></b><b></b><b></b><b></b><b></b></span></div>
<footer><img id="footLogo" src="/assets/logo-word-white.svg" style="height:20px;width:100px"></footer>
</body></html>`;

test('text rules, in order, on text nodes added later', async () => {
  const s = await openAddonPage('<!doctype html><body><div id="out"></div></body>');
  try {
    const rows = [
      ['Version 1.0', 'Version 1.0.0'],
      ['Version 1.0.1 ist da', 'Version 1.0.0 ist da'],
      ['Version 1.0.2', 'Version 1.0.2'],
      ['Version 1.0.1.5', 'Version 1.0.1.5'],
      [`Version 2.3 ${M} Web`, `Version 2.3 ${M} ${PLATFORM}`],
      [`Version 2.3 ${M} Browser-Edition`, `Version 2.3 ${M} ${PLATFORM}-Edition`],
      [`Version 2.3 ${M} Webseite`, `Version 2.3 ${M} Webseite`],
      ['Webversion:   läuft', 'läuft'],
      ['Hallo. Die Mac-App kann mehr. Tschüss', 'Hallo. Tschüss'],
      ['Geht in diesem Browser nicht, in deinem Browser auch nicht', 'Geht auf diesem PC nicht, auf diesem PC auch nicht'],
      ['Läuft im Browser', 'Läuft in der App'],
      ['Fehler (Internet oder Browser blockiert die Anfrage)', 'Fehler (bitte Internet prüfen)'],
      ['Bitte neu laden und Chrome oder Safari nutzen.', 'Bitte neu laden.'],
      [`Quarnelo ${M} Windows ${M} macOS`, `Quarnelo ${M} ${PLATFORM}`],
      [`Quarnelo ${M} macOS ${M} Windows`, `Quarnelo ${M} ${PLATFORM}`],
      [`  macOS ${M} 2.1\n`, `  ${PLATFORM} ${M} 1.0.0\n`],
      [`Web ${M} 3.4.5`, `${PLATFORM} ${M} 1.0.0`],
      [`x Web ${M} 3.4`, `x Web ${M} 3.4`],
      ['Browser-Version', `${PLATFORM}-Version`],
      ['Gut. Auch als Mac-App! Ende', 'Gut. Ende'],
      ['Gibt es als Mac-App?', ''],
      ['Zeile mit Mac-App\nund weiter.', 'Zeile mit Mac-App\nund weiter.'],
      ['A.\n  Mac-App hier.', 'A.'],
      ['Export geht in diesem Browser nicht. Bitte Chrome nehmen.', 'Export geht auf diesem PC nicht. Bitte Chrome nehmen.'],
    ];
    const got = await s.page.evaluate(async (inputs) => {
      const out = document.getElementById('out');
      const nodes = inputs.map((t) => {
        const p = document.createElement('p');
        p.textContent = t;
        out.appendChild(p);
        return p;
      });
      // A bare text node added on its own is rewritten through its parent.
      const bare = document.createTextNode('Version 1.0');
      out.appendChild(bare);
      await new Promise((ok) => setTimeout(ok, 0));
      const res = nodes.map((p) => p.textContent);
      // A change of a text node's own value is not seen.
      bare.nodeValue = 'im Browser';
      await new Promise((ok) => setTimeout(ok, 0));
      return { res, bare: bare.nodeValue };
    }, rows.map((r) => r[0]));
    rows.forEach(([input, want], i) => assert.equal(got.res[i], want, JSON.stringify(input)));
    assert.equal(got.bare, 'im Browser');
  } finally {
    await s.close();
  }
});

test('the two sentence rules agree with their patterns and run in linear time', { timeout: 60000 }, async () => {
  const s = await openAddonPage('<!doctype html><body><div id="out"></div></body>');
  try {
    // Pieces that no other rule touches, so the result is rule 4 then rule 13.
    const bad = await s.page.evaluate(async () => {
      const parts = [' ', '\n', '.', '!', '?', 'x', 'Mac-App', '\t', ' Die Mac-App ', '\u00a0', '\r', 'ab'];
      let seed = 7;
      const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
      const inputs = [];
      for (let i = 0; i < 3000; i++) {
        let t = 'a';
        for (let k = rnd(14); k > 0; k--) t += parts[rnd(parts.length)];
        inputs.push(t);
      }
      const out = document.getElementById('out');
      const ps = inputs.map((t) => { const p = document.createElement('p'); p.textContent = t; out.appendChild(p); return p; });
      await new Promise((ok) => setTimeout(ok, 0));
      const mismatches = [];
      inputs.forEach((t, i) => {
        const want = t.replace(/ Die Mac-App [^.]*\./g, '').replace(/\s*[^.!?\n]*Mac-App[^.!?\n]*[.!?]/g, '');
        if (ps[i].textContent !== want) mismatches.push([t, ps[i].textContent, want]);
      });
      out.textContent = '';
      return mismatches.slice(0, 5);
    });
    assert.deepEqual(bad, []);

    // 400 kB without an end of sentence, with and without a mention: must finish at once,
    // where a re-scan from every position would take minutes.
    const kept = await s.page.evaluate(async () => {
      const long = 'A'.repeat(400000);
      const texts = [long, 'Die Mac-App ' + long, long + ' Mac-App', ' Die Mac-App ' + long + ' Mac-App'];
      const t0 = performance.now();
      const ps = texts.map((t) => { const p = document.createElement('p'); p.textContent = t; document.body.appendChild(p); return p; });
      await new Promise((ok) => setTimeout(ok, 0));
      return { same: ps.every((p, i) => p.textContent === texts[i]), ms: performance.now() - t0 };
    });
    assert.equal(kept.same, true);
  } finally {
    await s.close();
  }
});

test('a 400 kB inline script without sentence end does not hold up the page', async () => {
  const data = 'data:image/png;base64,' + 'QUJD'.repeat(103000);
  const s = await openAddonPage(`<!doctype html><body><p id="v">Version 1.0 ${M} Web</p><script>window.pics = ["${data}"]; /* Mac-App */</script></body>`);
  try {
    await s.page.waitForFunction((p) => document.getElementById('v').textContent.endsWith(p), PLATFORM, { timeout: 10000 });
    assert.equal(await s.page.evaluate(() => window.pics[0].length), data.length);
  } finally {
    await s.close();
  }
});

test('restyling of a framed page: styles, chip, dots, frames, stage tag', async () => {
  const s = await openAddonPage(FRAMED);
  try {
    await s.page.waitForTimeout(700);  // chrome runs again after 600 ms
    const r = await s.page.evaluate(() => {
      const cs = (el) => getComputedStyle(el);
      const body = cs(document.body);
      const win = document.querySelector('.win');
      const card = document.querySelector('.card');
      return {
        bodyBg: body.backgroundColor, bodyImg: body.backgroundImage, bodyPad: body.paddingLeft,
        winWidth: Math.round(win.getBoundingClientRect().width) === document.documentElement.clientWidth,
        winRadius: cs(win).borderTopLeftRadius, winShadow: cs(win).boxShadow, winDisplay: cs(win).display,
        winMinH: Math.round(win.getBoundingClientRect().height) >= innerHeight,
        dots: cs(document.querySelector('.dots')).display,
        titleTag: cs(document.querySelector('.tb .l')).display,
        stageTag: cs(document.getElementById('stageTag')).display,
        chip: document.querySelector('.chip').textContent,
        t1: document.getElementById('t1').textContent,
        cardRadius: card.style.getPropertyPriority('border-radius') + ':' + cs(card).borderTopLeftRadius,
        cardShadow: cs(card).boxShadow, cardWidth: card.style.width,
        // The card's button row has 5 children: kept.
        cardRow: cs(card.firstElementChild).display,
        styles: document.head.querySelectorAll('style').length,
      };
    });
    assert.deepEqual(r, {
      bodyBg: 'rgb(28, 28, 30)', bodyImg: 'none', bodyPad: '0px', winWidth: true, winRadius: '0px', winShadow: 'none',
      winDisplay: 'flex', winMinH: true, dots: 'none', titleTag: 'none', stageTag: 'inline', chip: `${PLATFORM} ${M} 1.0.0`,
      t1: `Version 1.0.0 ${M} ${PLATFORM}`, cardRadius: 'important:0px', cardShadow: 'none', cardWidth: '100%',
      cardRow: 'inline', styles: 2,
    });
  } finally {
    await s.close();
  }
});

test('logo flip: wraps the top word logo once, opens the website once per click', async () => {
  const s = await openAddonPage(FRAMED, { routes: { '/assets/logo-word-white.svg': { type: 'image/svg+xml', body: '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="20"/>' } } });
  try {
    const r = await s.page.evaluate(() => {
      const wrap = document.querySelector('.zvl');
      const word = document.getElementById('word');
      const mark = wrap && wrap.querySelector('img.mark');
      return {
        count: document.querySelectorAll('.zvl').length,
        parent: wrap && wrap.parentElement.id,
        inside: word.parentElement.className + '>' + word.className,
        mark: mark && [mark.getAttribute('src'), mark.alt, mark.style.height],
        wordHeight: word.style.height,
        footer: document.getElementById('footLogo').closest('.zvl') === null,
      };
    });
    assert.deepEqual(r, {
      count: 1, parent: 'logoLink', inside: 'flip>face word', mark: ['/assets/logo-mark-white.svg', '', '14.4px'],
      wordHeight: '20px', footer: true,
    });

    await s.reset();
    const seen = await s.page.evaluate(() => {
      const seen = [];
      document.getElementById('word').addEventListener('click', () => seen.push('page'));
      document.getElementById('logoLink').addEventListener('click', () => seen.push('link'));
      return seen;
    });
    await s.page.click('#word');
    await s.page.waitForTimeout(400);
    assert.deepEqual(await s.calls(), [[OPEN_URL, { url: SITE }]]);
    assert.deepEqual(await s.page.evaluate(() => document.querySelectorAll('.zvl').length), 1);

    // Hover turns the flip, leaving turns it back.
    await s.page.hover('.zvl');
    assert.equal(await s.page.evaluate(() => document.querySelector('.zvl').className), 'zvl zv-spin');
    await s.page.mouse.move(600, 600);
    assert.equal(await s.page.evaluate(() => document.querySelector('.zvl').className), 'zvl zv-unspin');
  } finally {
    await s.close();
  }
});

test('a page that sets __ombrelCanvasApp keeps its looks but not its outside links', async () => {
  const s = await openAddonPage(`<!doctype html><body style="padding:7px"><script>window.__ombrelCanvasApp = true</script>
    <p id="t">Version 1.0 ${M} Web</p><a id="o" href="https://example.org/">o</a></body>`);
  try {
    await s.page.click('#o');
    const r = await s.page.evaluate(() => ({
      t: document.getElementById('t').textContent, pad: getComputedStyle(document.body).paddingLeft,
      styles: document.querySelectorAll('style').length,
    }));
    assert.deepEqual(r, { t: `Version 1.0 ${M} Web`, pad: '7px', styles: 0 });
    assert.deepEqual(await s.calls(), [[OPEN_URL, { url: 'https://example.org/' }]]);
  } finally {
    await s.close();
  }
});

test('one player at a time', async () => {
  const s = await openAddonPage('<!doctype html><body></body>');
  try {
    const r = await s.page.evaluate(async () => {
      // One second of silence as a WAV file.
      const n = 8000, buf = new ArrayBuffer(44 + n), v = new DataView(buf);
      const str = (o, t) => [...t].forEach((c, i) => v.setUint8(o + i, c.charCodeAt(0)));
      str(0, 'RIFF'); v.setUint32(4, 36 + n, true); str(8, 'WAVEfmt '); v.setUint32(16, 16, true);
      v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, 8000, true); v.setUint32(28, 8000, true);
      v.setUint16(32, 1, true); v.setUint16(34, 8, true); str(36, 'data'); v.setUint32(40, n, true);
      const url = URL.createObjectURL(new Blob([buf], { type: 'audio/wav' }));
      const mk = () => { const a = document.createElement('audio'); a.src = url; a.loop = true; document.body.appendChild(a); return a; };
      const a = mk(), b = mk();
      const loose = new Audio(url);
      loose.loop = true;
      await a.play();
      await loose.play();
      await b.play();
      await new Promise((ok) => setTimeout(ok, 100));
      return { a: a.paused, b: b.paused, loose: loose.paused };
    });
    assert.deepEqual(r, { a: true, b: false, loose: false });
  } finally {
    await s.close();
  }
});
