// The framework's page API, run at document start in every frame before any
// other script. The host appends the call that gives it the invoke key and
// the address of the command channel.
(function (invokeKey, channel) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__TOLVA_HOST__")) {
    return;
  }

  // Taken now, before any page script runs, so that a page replacing them
  // later can neither read the key nor change what is sent.
  var fetchNative = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var encode = encodeURIComponent;
  var createObject = Object.create;
  var crypto = window.crypto;
  var getRandomValues = crypto.getRandomValues.bind(crypto);
  var callbacks = new Map();
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set;
  var mapHas = Map.prototype.has, mapDelete = Map.prototype.delete;
  var call = Function.prototype.call.bind(Function.prototype.call);

  function randomWords(n) {
    var words = new Uint32Array(n);
    getRandomValues(words);
    return words;
  }

  // This document's listeners carry this token: the host lets only the
  // document that registered a listener remove it.
  var documentToken = (function () {
    var words = randomWords(4), text = "";
    for (var i = 0; i < words.length; i++) text += ("0000000" + words[i].toString(16)).slice(-8);
    return text;
  })();

  // Handler ids are drawn at random: the host delivers every event into
  // the top-level document, where an id must not name another document's
  // handler.
  function newCallbackId() {
    var id;
    do {
      var words = randomWords(2);
      id = (words[0] & 0x1fffff) * 0x100000000 + words[1];
    } while (id === 0 || call(mapHas, callbacks, id));
    return id;
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Resolves with the command's JSON result; rejects with its error text.
  function invoke(command, args) {
    var bytes = isBytes(args);
    var body = bytes ? args : stringify(args === undefined ? {} : args);
    // Options and headers without a prototype: the engine reads them as
    // dictionaries, through the prototype chain, where a page could have
    // put getters (signal, integrity, an iterator...) handed the key.
    var headers = createObject(null);
    headers["Content-Type"] = bytes ? "application/octet-stream" : "application/json";
    headers["Tolva-Invoke-Key"] = invokeKey;
    var options = createObject(null);
    options.method = "POST";
    options.headers = headers;
    options.body = body;
    options.cache = "no-store";
    options.credentials = "omit";
    return fetchNative(channel + encode(String(command)), options).then(function (response) {
      return response.text().then(function (text) {
        var value = null;
        if (text !== "") {
          try {
            value = parse(text);
          } catch (e) {
            value = text;
          }
        }
        if (response.ok) {
          return value;
        }
        throw value;
      });
    });
  }

  // Host-to-page delivery of events: one message and the [handler, id]
  // pairs of the listeners in this web view; this document's handlers get
  // it, each with its listener's id.
  function deliver(message, targets) {
    for (var i = 0; i < targets.length; i++) {
      var handler = call(mapGet, callbacks, targets[i][0]);
      if (typeof handler !== "function") continue;
      try {
        handler({ event: message.event, id: targets[i][1], payload: message.payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function listen(event, handler) {
    var id = newCallbackId();
    call(mapSet, callbacks, id, handler);
    return invoke("plugin:event|listen",
                  { event: event, target: { kind: "Any" }, handler: id, document: documentToken })
      .then(function (eventId) {
        return function unlisten() {
          call(mapDelete, callbacks, id);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId, document: documentToken });
        };
      }, function (error) {
        call(mapDelete, callbacks, id);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  Object.defineProperty(window, "__TOLVA_HOST__", {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, __deliver: deliver }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})
