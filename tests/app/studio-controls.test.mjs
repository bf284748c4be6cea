// The studio's controls and their looks in the program's own web engine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, waitFor } from './harness.mjs';

test('controls write the record and the styles show their states in the real host', async () => {
  const host = await startHost();
  try {
    await host.waitForStudio();
    await waitFor(() => host.evaluate('!!window.__qrn'), { what: 'the page hooks' });
    const got = await host.evaluate(`(() => {
      const $ = (id) => document.getElementById(id);
      const cs = (el, pseudo) => getComputedStyle(el, pseudo);
      const S = () => window.__qrn.S();
      const out = {};
      // Edits as the user makes them: a slider moved, a switch flipped, a segment pressed.
      const r = $('xWbAmt');
      r.value = '73';
      r.dispatchEvent(new Event('input', { bubbles: true }));
      $('xCon').click();
      $('aMode').querySelector('[data-v=speech]').click();
      $('xQual').querySelector('[data-v=small]').click();
      out.rec = [S().xWbAmt, S().xCon, S().aMode];
      out.ui = [$('o_xWbAmt').textContent, r.style.getPropertyValue('--p'), $('xQual').querySelector('[aria-pressed=true]').dataset.v];
      out.rows = [...$('aMore').querySelectorAll('.line')].map((l) => cs(l).display);
      // Sound off: the row dims, the mode buttons and detail controls are disabled.
      $('aOn').click();
      const main = document.querySelector('.line.main');
      out.off = [S().aOn, main.classList.contains('off'), cs(main.querySelector('input[type=range]')).opacity,
        cs(main.querySelector('input[type=range]')).pointerEvents, cs($('aMode').querySelector('button')).opacity,
        $('aLoud').disabled, cs($('aLoud')).opacity];
      out.knob = [cs($('xExp'), '::after').transform, cs($('aHum'), '::after').transform];
      // Hidden wins over the render button's flex box.
      $('export').hidden = true;
      out.hidden = cs($('export')).display;
      $('export').hidden = false;
      out.grid = cs(document.querySelector('.main')).gridTemplateColumns.split(' ').pop();
      out.font = [cs(document.body).fontSize, cs($('time')).fontFamily.split(',')[0]];
      return out;
    })()`);
    assert.deepEqual(got, {
      rec: [73, true, 'speech'],
      ui: ['73 %', '73%', 'small'],
      rows: ['flex', 'flex', 'flex', 'flex', 'none', 'none', 'flex', 'flex', 'flex'],
      off: [false, true, '0.35', 'none', '0.35', true, '0.4'],
      knob: ['matrix(1, 0, 0, 1, 14, 0)', 'none'],
      hidden: 'none',
      grid: '320px',
      font: ['13px', 'ui-monospace'],
    });
  } finally {
    await host.close();
  }
});
