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
  var callbacks = new Map();

  // Handler ids are drawn at random: the host delivers every event into
  // the top-level document, where an id must not name another document's
  // handler.
  function newCallbackId() {
    var id;
    do {
      var words = new Uint32Array(2);
      if (window.crypto && window.crypto.getRandomValues) {
        window.crypto.getRandomValues(words);
      } else {
        words[0] = Math.random() * 0x100000000;
        words[1] = Math.random() * 0x100000000;
      }
      id = (words[0] & 0x1fffff) * 0x100000000 + words[1];
    } while (id === 0 || callbacks.has(id));
    return id;
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Resolves with the command's JSON result; rejects with its error text.
  function invoke(command, args) {
    var bytes = isBytes(args);
    var body = bytes ? args : stringify(args === undefined ? {} : args);
    return fetchNative(channel + encode(String(command)), {
      method: "POST",
      headers: {
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
        "Tolva-Invoke-Key": invokeKey
      },
      body: body,
      cache: "no-store",
      credentials: "omit"
    }).then(function (response) {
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

  // Host-to-page delivery of events; called by the host with a handler id.
  function deliver(id, message) {
    var handler = callbacks.get(id);
    if (handler) {
      try {
        handler(message);
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function listen(event, handler) {
    var id = newCallbackId();
    callbacks.set(id, handler);
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: id })
      .then(function (eventId) {
        return function unlisten() {
          callbacks.delete(id);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
        };
      }, function (error) {
        callbacks.delete(id);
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
