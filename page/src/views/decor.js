// Decoration of the studio page: the render button's sparkles, the header logo's
// turn, and the texts shown when the preview cannot work.
import { $ } from '../ui/dom.js';

export const NO_GL_TEXT = 'Dieser Browser kann die Vorschau nicht darstellen (WebGL2 fehlt). Bitte Chrome nehmen.';
export const NO_GL_TEXT_MAC = 'Die Vorschau geht auf diesem Mac nicht (WebGL2 fehlt). Bitte macOS aktualisieren.';

// Sparkle dots of the render button: centre x and y in % of the button, diameter in px, lilac.
export const DOTS = [
  [-2, 57.5, 3.2, false], [6, 112.5, 2.4, true], [22, 22.5, 2.4, false], [35, 12.5, 2, true],
  [48, 122.5, 2.8, false], [62, 20, 2, false], [78, 7.5, 2.8, false], [86, 117.5, 2, true],
  [103, 70, 3.2, false], [97, 115, 2.2, true], [15, 127.5, 1.8, false],
];

export function sparkles(btn) {
  for (const [x, y, d, lilac] of DOTS) {
    const s = document.createElement('span');
    s.className = lilac ? 'dot l' : 'dot';
    s.setAttribute('aria-hidden', 'true');
    const r = d / 2;
    s.style.width = `${d}px`;
    s.style.height = `${d}px`;
    s.style.left = `calc(${x}% - ${r}px)`;
    s.style.top = `calc(${y}% - ${r}px)`;
    btn.append(s);
  }
}

// Forces a style recalculation so the next animation class starts afresh.
const reflow = (el) => void el.offsetWidth;

export function initLogo() {
  const logo = $('logo');
  if (!logo || matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  logo.addEventListener('mouseenter', () => {
    logo.classList.remove('zv-unspin');
    logo.classList.add('zv-spin');
  });
  logo.addEventListener('mouseleave', () => {
    if (!logo.classList.contains('zv-spin')) return;
    logo.classList.remove('zv-spin');
    reflow(logo);
    logo.classList.add('zv-unspin');
  });
  logo.addEventListener('touchstart', () => {
    logo.classList.remove('zv-spin', 'zv-unspin');
    reflow(logo);
    logo.classList.add('zv-spin');
    setTimeout(() => logo.classList.remove('zv-spin'), 900);
  }, { passive: true });
  window.QRN_spin = (v) => logo.dispatchEvent(new MouseEvent(v ? 'mouseenter' : 'mouseleave'));
  window.QRN_logoRect = () => {
    const r = logo.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  };
}
