// The shell's command bridge for page scripts: __qrnIpc.invoke(name, args) returns
// a promise of the command's answer; it rejects with the error text (a string).
(function () {
  if (window.__qrnIpc) return;
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport || typeof QWebChannel !== 'function') return;

  // Tells this document's answers from those of a document that replaced it.
  var doc = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)), function (b) {
    return (b + 256).toString(16).slice(1);
  }).join('');
  var host = null, waiting = [], pending = new Map(), next = 1;

  // Page scripts share this world. A second channel on the engine's transport would
  // take its messages (this bridge would never hear an answer again), and raw
  // messages would reach the host past this bridge. So the bridge keeps the
  // transport to itself: the engine still finds the page-visible object and calls
  // its onmessage, which only this bridge's channel hears, and sending through it
  // is refused.
  var rawSend = transport.send;
  var own = { send: function (m) { rawSend.call(transport, m); }, onmessage: null };
  Object.defineProperty(transport, 'onmessage', {
    value: function (m) { if (own.onmessage) own.onmessage(m); },
    enumerable: true, writable: false, configurable: false,
  });
  Object.defineProperty(transport, 'send', {
    value: function () { throw new TypeError('qt.webChannelTransport is reserved for the command bridge'); },
    enumerable: true, writable: false, configurable: false,
  });
  Object.freeze(transport);
  Object.freeze(window.qt);
  Object.defineProperty(window, 'qt', { writable: false, configurable: false });

  new QWebChannel(own, function (channel) {
    host = channel.objects.qrnBridge;
    host.answer.connect(function (d, id, ok, payload) {
      if (d !== doc) return;
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (!ok) return p.reject(String(payload));
      var value;
      try { value = JSON.parse(payload); } catch (e) { return p.reject(String(e)); }
      p.resolve(value);
    });
    host.hello(doc);
    waiting.splice(0).forEach(function (m) { host.invoke(m[0], m[1], m[2], m[3]); });
  });

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var json;
      try { json = JSON.stringify(args === undefined ? {} : args); } catch (e) { return reject(String(e)); }
      if (json === undefined) json = 'null';
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      var m = [doc, id, String(name), json];
      if (host) host.invoke(m[0], m[1], m[2], m[3]);
      else waiting.push(m);
    });
  }

  Object.defineProperty(window, '__qrnIpc', {
    value: Object.freeze({ invoke: invoke }), enumerable: false, writable: false, configurable: false,
  });
})();
