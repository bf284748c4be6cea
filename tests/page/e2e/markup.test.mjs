import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openHooked } from './hooks.mjs';
import { DIST } from './harness.mjs';
import { SITE } from '../../../page/src/site.js';

test('the studio document carries the frame as authored', async () => {
  const s = await openHooked();
  const { page } = s;
  try {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      metas: [...document.head.querySelectorAll('meta')].map((m) => m.outerHTML),
      body: [...document.body.children].map((e) => e.tagName.toLowerCase() + (e.id ? `#${e.id}` : '')),
      video: ['playsInline', 'preload', 'hidden'].map((k) => document.getElementById('video')[k]),
    }));
    assert.deepEqual(head, {
      lang: 'de',
      metas: [
        '<meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width,initial-scale=1,viewport-fit=cover">',
        '<meta name="robots" content="noindex,nofollow">',
        '<meta name="description" content="Quarnelo – Ton, Look und Export für viele Clips auf einmal.">',
      ],
      body: ['style', 'div#app', 'video#video', 'script', 'script'],
      video: [true, 'auto', true],
    });
    assert.equal(await page.title(), 'Quarnelo');

    const texts = [
      ['.ttl', 'Quarnelo'], ['#open', 'Videos & Fotos hinzufügen'], ['#tagL', 'Vorher'], ['.ptag.r', 'Nachher'],
      ['#dropmsg', 'Clips hier loslassen'], ['#time', '0:00 / 0:00'], ['#compare', 'Vergleich'], ['#abAudio', 'Originalton'],
      ['#note > span:first-child', 'Musterbild'], ['#note .hint', 'Videos und Fotos einfach in die Vorschau ziehen, auch mehrere'],
      ['#applyAll', 'Look & Einstellungen auf alle Clips'], ['#lookAmtRow label', 'Intensität'],
      ['#aMore summary', 'Mehr Regler'], ['#addQueue', '+ Zur Warteschlange'], ['#exportLabel', 'Rendern'],
      ['#stopBtn', 'Stopp'], ['#status', 'Erst Clips hinzufügen.'], ['#lutBtn', 'Eigene LUT laden'],
    ];
    for (const [q, want] of texts) {
      const got = await page.evaluate((sel) => document.querySelector(sel).textContent.replace(/\s+/g, ' ').trim(), q);
      assert.equal(got, want, q);
    }
    const segs = await page.evaluate(() => ['material', 'aMode', 'xMode', 'xQual'].map((id) => {
      const g = document.getElementById(id);
      return [g.getAttribute('aria-label'), ...[...g.children].map((b) => `${b.textContent}=${b.dataset.v}${b.getAttribute('aria-pressed') === 'true' ? '*' : ''}`)];
    }));
    assert.deepEqual(segs, [
      ['Material', 'Normal=rec709*', 'S-Log3=slog3'],
      ['Ton-Modus', 'Musik / Party=music*', 'Sprache=speech'],
      ['Export als', 'Einzeln=single*', 'Als ein Clip=join'],
      ['Qualität', 'Höchste=max', 'Hoch=high*', 'Klein=small'],
    ]);
    const labels = await page.evaluate(() => [...document.querySelectorAll('.right > section > .lab')].map((l) => l.textContent.replace(/\s+/g, ' ')));
    assert.deepEqual(labels, ['Material', 'Ton', 'Automatisch pro Clip', 'Bild', 'ExportRender-Warteschlange']);

    // Sliders and switches start at the defaults; every slider has its output.
    const ctl = await page.evaluate(() => {
      const { DEF, RANGES, TOGGLES } = __t.settings;
      return {
        ranges: RANGES.map((k) => { const r = document.getElementById(k); return [k, r.min, r.max, Number(r.defaultValue) === DEF[k], !!document.getElementById(`o_${k}`)]; }),
        toggles: TOGGLES.map((k) => [k, document.getElementById(k).defaultChecked === DEF[k], document.getElementById(k).className]),
        labels: [...document.querySelectorAll('.right input')].map((i) => i.getAttribute('aria-label')),
      };
    });
    for (const [k, min, max, atDef, hasOut] of ctl.ranges) assert.deepEqual([min, max, atDef, hasOut], ['0', '100', true, true], k);
    for (const [k, atDef, cls] of ctl.toggles) assert.deepEqual([atDef, cls], [true, 'tg'], k);
    assert.deepEqual(ctl.labels, ['Ton verbessern', 'Stärke', 'Sprache', 'Hintergrund', 'Wärme', 'Zischlaute', 'Bass', 'Klarheit',
      'Lautstärke', 'Pegel angleichen', 'Brummen entfernen', 'Belichtung', 'Stärke Belichtung', 'Farbtemperatur',
      'Stärke Farbtemperatur', 'Kontrast', 'Stärke Kontrast', 'Entrauschen', 'Stärke Entrauschen', 'Schärfen', 'Stärke Schärfen']);

    const inputs = await page.evaluate(() => ['file', 'lutFile'].map((id) => { const f = document.getElementById(id); return [f.accept, f.multiple, f.hidden]; }));
    assert.deepEqual(inputs, [['video/*,image/*,.mov,.mp4,.m4v,.webm,.heic,.heif', true, true], ['.cube', false, true]]);

    // Logos and links to the maker's website.
    const logo = await page.evaluate(async () => {
      const imgs = [...document.querySelectorAll('#logo img, .wml img')];
      await Promise.all(imgs.map((i) => i.decode()));
      const a = document.getElementById('logo'), w = document.querySelector('.wml');
      const foot = [...document.querySelector('.foot').childNodes].filter((n) => n.nodeType === 3 && n.data.trim()).map((n) => n.data);
      return {
        links: [a, w].map((l) => [l.getAttribute('href'), l.target, l.rel, l.title, l.getAttribute('aria-label')]),
        imgs: imgs.map((i) => [i.className, i.alt, i.naturalWidth, i.naturalHeight]),
        mark: imgs[1].src,
        foot,
      };
    });
    assert.deepEqual(logo.links, [
      [SITE.url, '_blank', 'noopener', SITE.host, 'Zelvora – zur Website'],
      [SITE.url, '_blank', 'noopener', `${SITE.domain} öffnen`, null],
    ]);
    assert.deepEqual(logo.imgs, [['face word', 'Zelvora', 400, 81], ['face mark', '', 291, 64], ['', 'Zelvora', 400, 81]]);
    const asset = await readFile(`${DIST}assets/logo-mark-white.png`);
    assert.equal(logo.mark, `data:image/png;base64,${asset.toString('base64')}`);
    assert.deepEqual(logo.foot, ['Version 1.0.0 · Web']);
  } finally {
    await s.close();
  }
});
