// The one status line of the page.
import { $ } from './dom.js';

/** The spinner that working texts begin with. */
export const SPIN = '<span class="spin"></span>';

/**
 * Shows t in the status line with class `st` plus cls. With html true, t is a
 * working text: the spinner followed by plain text. Only the fixed spinner is ever
 * built as an element; everything else goes in as text, so a file name or an error
 * message can never become markup.
 */
export function setStatus(t, cls, html) {
  const el = $('status');
  if (!el) return;
  let text = String(t ?? '');
  el.className = cls ? `st ${cls}` : 'st';
  el.textContent = '';
  if (html && text.startsWith(SPIN)) {
    const sp = document.createElement('span');
    sp.className = 'spin';
    el.append(sp);
    text = text.slice(SPIN.length);
  }
  el.append(text);
}
