// Desktop add-on: runs in the main frame of every document of the main window, at
// document creation, before the page's own scripts. Outside web addresses go to the
// default browser, service requests of the own origin go through the host's relay,
// and once parsed, the page is restyled for the desktop window.
(function () {
  var W = window, D = document;
  if (W.__ombrelWin) return;
  W.__ombrelWin = 1;

  var DH = '__QRN_DH__';
  var SITE = '__QRN_SITE__';
  // The desktop system the program was built for ("Linux", "Windows", "macOS"): the
  // restyling names it where the page names its web edition.
  var PLATFORM = '__QRN_PLATFORM__';
  var OPEN_URL = 'plugin:opener.openUrl';
  var SERVICE_PATH = /^\/(api|\.netlify)\//;
  var OWN_HOST = /(^|\.)localhost$/;

  // Throws at once when the shell's bridge is missing.
  function inv(cmd, args) {
    return W.__qrnIpc.invoke(cmd, args);
  }

  function ext(address) {
    var u;
    try { u = new URL(address, location.href); } catch (e) { return null; }
    if ((u.protocol === 'http:' || u.protocol === 'https:') && !OWN_HOST.test(u.hostname)) return u.href;
    return null;
  }

  function openExt(address) {
    try { inv(OPEN_URL, { url: address }).catch(function () {}); } catch (e) { /* no bridge */ }
  }

  var savedOpen = W.open;
  W.open = function (address) {
    var x = ext(address);
    if (x) { openExt(x); return null; }
    return savedOpen.apply(W, arguments);
  };

  D.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('.zvl')) return;  // the logo flip opens the site itself
    var a = t.closest('a[href]');
    if (!a) return;
    var x = ext(a.getAttribute('href'));
    if (x && !a.hasAttribute('download')) {
      e.preventDefault();
      openExt(x);
    }
  }, true);

  function bodyKind(b) {
    var n = Object.prototype.toString.call(b).slice(8, -1);
    return n === 'Object' ? typeof b : n;
  }

  function relayed(r) {
    var bin = atob(r.body);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    var none = r.status === 204 || r.status === 205 || r.status === 304;
    return new Response(none ? null : bytes, { status: r.status, headers: r.headers });
  }

  var savedFetch = W.fetch;
  W.fetch = function (input, options) {
    try {
      var text = typeof input === 'string' ? input : input && input.url ? input.url : String(input);
      var u = new URL(text, location.href);
      if (u.origin === location.origin && SERVICE_PATH.test(u.pathname)) {
        var o = options || {};
        var method = (o.method || (input && input.method) || 'GET').toUpperCase();
        // Only text bodies can be relayed. Anything else would be lost while the
        // request still went out, so such a request fails instead.
        var body = null;
        if (typeof o.body === 'string') body = o.body;
        else if (o.body != null || (o.body === undefined && input && typeof input === 'object' && input.body))
          return Promise.reject(new TypeError('Anfrage an ' + u.pathname + ' nicht gesendet: der Dienst nimmt nur Text als Inhalt an (' +
            bodyKind(o.body != null ? o.body : input.body) + ').'));
        var headers = {};
        try {
          new Headers(o.headers || undefined).forEach(function (v, k) { headers[k] = v; });
        } catch (e) { headers = {}; }
        var answer = inv('dh_fetch', { url: DH + u.pathname + u.search, method: method, body: body, headers: headers });
        return answer.then(relayed);
      }
    } catch (e) { /* fall back to the page's own fetch */ }
    return savedFetch.apply(this, arguments);
  };

  function restyleWhenParsed() {
    if (!W.__ombrelCanvasApp) desktop();
  }
  if (D.readyState === 'loading') D.addEventListener('DOMContentLoaded', restyleWhenParsed, { once: true });
  else restyleWhenParsed();

  // ---- desktop restyling ----

  var STYLE =
    '.back,.zv-back,.zv-wa{display:none!important}' +
    'body{padding:0!important;background:#1C1C1E!important;background-image:none!important;display:block!important;min-height:100vh}' +
    '.win{width:100%!important;max-width:none!important;border-radius:0!important;box-shadow:none!important;min-height:100vh}' +
    '.tb .l{display:none!important}' +
    '.win{display:flex!important;flex-direction:column}' +
    '.win>.body{flex:1}' +
    '.zvl{cursor:pointer;display:inline-block;perspective:700px;line-height:0;vertical-align:middle}' +
    '.zvl .flip{display:grid;align-items:center;justify-items:start;transform-style:preserve-3d}' +
    '.zvl .face{grid-row:1;grid-column:1;width:auto!important;max-width:none!important}' +
    '.zvl .face.mark{justify-self:center;opacity:0}' +
    // A logo that already turns inside a flip of the page's own: the wrapper takes the
    // word's cell (not a second grid row under it), and the page's mark is the one shown.
    '.flip>.zvl{grid-row:1;grid-column:1}' +
    '.flip>.zvl .face.mark{display:none}' +
    '.zvl.zv-spin .flip{animation:zvspin .85s linear forwards}' +
    '.zvl.zv-spin .word{animation:zvhideA .85s linear forwards}' +
    '.zvl.zv-spin .mark{animation:zvshowA .85s linear forwards}' +
    '.zvl.zv-unspin .flip{animation:zvspinBack .85s linear forwards}' +
    '.zvl.zv-unspin .word{animation:zvshowB .85s linear forwards}' +
    '.zvl.zv-unspin .mark{animation:zvhideB .85s linear forwards}' +
    '@keyframes zvspin{from{transform:rotateY(0deg)}to{transform:rotateY(360deg)}}' +
    '@keyframes zvspinBack{from{transform:rotateY(360deg)}to{transform:rotateY(0deg)}}' +
    '@keyframes zvhideA{0%,24.9%{opacity:1}25%,100%{opacity:0}}' +
    '@keyframes zvshowA{0%,24.9%{opacity:0}25%,100%{opacity:1}}' +
    '@keyframes zvhideB{0%,74.9%{opacity:1}75%,100%{opacity:0}}' +
    '@keyframes zvshowB{0%,74.9%{opacity:0}75%,100%{opacity:1}}';

  function isSpace(c) {
    return (c >= 9 && c <= 13) || c === 32 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
      c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
  }

  // Removes every " Die Mac-App … ." sentence. Once one has no full stop after it,
  // no later one has either, so the scan never goes back.
  function dropMacSentence(s) {
    var key = ' Die Mac-App ', out = '', from = 0;
    for (;;) {
      var p = s.indexOf(key, from);
      if (p < 0) break;
      var stop = s.indexOf('.', p + key.length);
      if (stop < 0) break;
      out += s.slice(from, p);
      from = stop + 1;
    }
    return from ? out + s.slice(from) : s;
  }

  // Removes every sentence that mentions Mac-App and ends in . ! or ?, with the blanks
  // and line breaks before it — the same result as replacing
  // /\s*[^.!?\n]*Mac-App[^.!?\n]*[.!?]/g, but each character is looked at a bounded
  // number of times. A match starts at the first position of the blank run before a
  // stretch free of . ! ? and line breaks; it exists exactly when that stretch
  // holds Mac-App and ends in one of . ! ?.
  function dropMacMentions(s) {
    var n = s.length, out = '', kept = 0, i = 0, mac = -2;
    while (i < n) {
      var q = i;
      while (q < n && isSpace(s.charCodeAt(q))) q++;
      var e = q;
      while (e < n) {
        var c = s.charCodeAt(e);
        if (c === 46 || c === 33 || c === 63 || c === 10) break;
        e++;
      }
      if (mac !== -1 && mac < q) mac = s.indexOf('Mac-App', q);
      var hit = mac >= q && mac < e && e < n && s.charCodeAt(e) !== 10;
      if (hit) {
        out += s.slice(kept, i);
        kept = e + 1;
        i = e + 1;
      } else if (e < n && s.charCodeAt(e) === 10) {
        // The blanks that end this stretch begin the next blank run, which reaches
        // across the line break.
        var b = e;
        while (b > q && isSpace(s.charCodeAt(b - 1))) b--;
        i = b;
      } else {
        i = e + 1;
      }
    }
    return kept ? out + s.slice(kept) : s;
  }

  var MIDDOT = '\u00b7';
  function rewrite(t) {
    t = t.replace(/Version 1\.0(\.[01])?(?![.\d])/g, 'Version 1.0.0');
    t = t.replace(/(Version [0-9.]+) \u00b7 (Web|Browser)\b/g, '$1 ' + MIDDOT + ' ' + PLATFORM);
    t = t.replace(/Webversion[.:]\s*/g, '');
    t = dropMacSentence(t);
    t = t.replace(/in (diesem|deinem) Browser/g, 'auf diesem PC');
    t = t.replace(/ im Browser/g, ' in der App');
    t = t.replace(/ \(Internet oder Browser blockiert die Anfrage\)/g, ' (bitte Internet pr\u00fcfen)');
    t = t.replace(/ und Chrome oder Safari nutzen/g, '');
    t = t.replace(/\u00b7 Windows \u00b7 macOS/g, MIDDOT + ' ' + PLATFORM);
    t = t.replace(/\u00b7 macOS \u00b7 Windows/g, MIDDOT + ' ' + PLATFORM);
    t = t.replace(/^(\s*)(Web|Browser|macOS) \u00b7 (\d+\.\d+(\.\d+)?)(\s*)$/, '$1' + PLATFORM + ' ' + MIDDOT + ' 1.0.0$5');
    t = t.replace(/Browser-Version/g, PLATFORM + '-Version');
    return dropMacMentions(t);
  }

  function fix(node) {
    var walker = D.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      var v = n.nodeValue, r = rewrite(v);
      if (r !== v) n.nodeValue = r;
    }
  }

  function important(el, props) {
    for (var k in props) el.style.setProperty(k, props[k], 'important');
  }

  function chrome() {
    try {
      var buttons = [], all = D.body.querySelectorAll('*');
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (getComputedStyle(el).backgroundColor === 'rgb(255, 95, 87)' && el.getBoundingClientRect().width <= 16)
          buttons.push(el);
      }
      buttons.forEach(function (b) {
        var p = b.parentElement;
        if (p && p.children.length <= 4) important(p, { display: 'none' });
        for (var a = b; a && a !== D.body; a = a.parentElement) {
          var cs = getComputedStyle(a);
          if (a.getBoundingClientRect().width > 500 && (parseFloat(cs.borderTopLeftRadius) > 0 || cs.boxShadow !== 'none'))
            important(a, { 'border-radius': '0', 'box-shadow': 'none', 'max-width': 'none', width: '100%', margin: '0' });
        }
      });
      important(D.body, { padding: '0', margin: '0' });
    } catch (e) { /* leave what was done */ }
  }

  function logoSpin() {
    if (D.querySelector('.zvl')) return;
    var imgs = D.images;
    for (var i = 0; i < imgs.length; i++) {
      var img = imgs[i];
      if (img.closest('.zvl, .f, footer')) continue;
      var r = img.getBoundingClientRect();
      if (!(r.height > 0) || !(r.top < 140)) continue;
      var src = img.getAttribute('src') || '';
      var word = src.indexOf('logo-word-white') >= 0;
      if (!word && !(src.indexOf('data:image') === 0 && r.width > 3.5 * r.height)) continue;
      wrapLogo(img, r.height, word ? src.replace('logo-word-white', 'logo-mark-white') : '/assets/logo-mark-white.png');
      return;
    }
  }

  function wrapLogo(img, h, markSrc) {
    var wrap = D.createElement('span'), flip = D.createElement('span'), mark = D.createElement('img');
    wrap.className = 'zvl';
    flip.className = 'flip';
    mark.className = 'face mark';
    mark.alt = '';
    mark.style.height = 0.72 * h + 'px';
    mark.src = markSrc;
    img.parentNode.insertBefore(wrap, img);
    img.classList.add('face', 'word');
    img.style.height = h + 'px';
    flip.appendChild(img);
    flip.appendChild(mark);
    wrap.appendChild(flip);
    wrap.addEventListener('pointerenter', function () {
      wrap.classList.remove('zv-unspin');
      wrap.classList.add('zv-spin');
    });
    wrap.addEventListener('pointerleave', function () {
      if (!wrap.classList.contains('zv-spin')) return;
      wrap.classList.remove('zv-spin');
      void wrap.offsetWidth;  // restart the animation
      wrap.classList.add('zv-unspin');
    });
  }

  function desktop() {
    if (!D.body) return;
    var style = D.createElement('style');
    style.textContent = STYLE;
    (D.head || D.documentElement).appendChild(style);

    var chips = D.querySelectorAll('.chip.b');
    for (var i = 0; i < chips.length; i++)
      if (chips[i].textContent.indexOf('Webversion') >= 0) chips[i].textContent = PLATFORM + ' ' + MIDDOT + ' 1.0.0';

    fix(D.body);
    new MutationObserver(function (records) {
      records.forEach(function (rec) {
        rec.addedNodes.forEach(function (n) {
          if (n.nodeType === 1) fix(n);
          else if (n.nodeType === 3 && n.parentNode) fix(n.parentNode);
        });
      });
    }).observe(D.body, { childList: true, subtree: true });

    chrome();
    setTimeout(chrome, 600);

    D.addEventListener('click', function (e) {
      var t = e.target;
      if (!t || !t.closest || !t.closest('.zvl')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      openExt(SITE);
    }, true);
    D.addEventListener('play', function (e) {
      var media = D.querySelectorAll('audio, video');
      for (var i = 0; i < media.length; i++)
        if (media[i] !== e.target && !media[i].paused) media[i].pause();
    }, true);

    logoSpin();
    setTimeout(logoSpin, 800);
    setTimeout(logoSpin, 2500);
    D.addEventListener('click', function () { setTimeout(logoSpin, 300); });
  }
})();
