// Page script of the desktop shell. The shell runs it at document start in
// the top-level document of each of its windows, right after a short prefix
// that sets window.__TL_PANEL_URL (and window.__TL_BOOT_LANG, unused here).
//
// Two independent halves, in this order:
//   1. the desktop bridge: answers the panel's "tolva.tts.*" window messages
//      through the host's speech commands;
//   2. the launcher scope guard: sends the top-level window back to its panel
//      when the site's launcher page takes it over, with a limit on returns.
// Each half is wrapped so that nothing it does can throw into the page.
//
// Kept to plain ES2017 with no modules: it runs before any page script, in
// whatever document the window loads.
(function () {
  "use strict";

  // ---------------------------------------------------------------------
  // Desktop bridge
  // ---------------------------------------------------------------------

  // Substituted at build time; origins on this domain or its subdomains may
  // talk to the bridge.
  var SERVICE_DOMAIN = "@TOLVA_SERVICE_DOMAIN@";

  // Longest text, in UTF-16 code units, that is handed to the speech engine.
  var MAX_TEXT = 400;
  var MESSAGE_PREFIX = "tolva.tts.";
  var DEFAULT_LANG = "fa-IR";

  // Per-document probe state: the host is asked about speech at most once.
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // Calls a host command through the framework's page API. Yields undefined
  // when the API is absent or the call throws, which callers read as "the
  // host offers no speech".
  function hostInvoke(command, args) {
    try {
      var host = window.__TOLVA_HOST__;
      if (!host || typeof host.invoke !== "function") {
        return undefined;
      }
      return host.invoke(command, args);
    } catch (e) {
      return undefined;
    }
  }

  // Fire-and-forget call: a failed command must not surface in the page as
  // an unhandled rejection.
  function hostInvokeQuietly(command, args) {
    var call = hostInvoke(command, args);
    try {
      if (call && typeof call.then === "function") {
        call.then(undefined, function () {});
      }
    } catch (e) {
      // An odd thenable; its outcome is not ours to look at.
    }
  }

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) {
      return true;
    }
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    // Only the host name matters; scheme and port are free (local dev
    // servers, plain-http test hosts).
    return host === SERVICE_DOMAIN ||
      host.endsWith("." + SERVICE_DOMAIN) ||
      host === "localhost" ||
      host === "127.0.0.1";
  }

  // Resolves with whether the host can speak. Only the first call asks the
  // host; any later call, including one made while that first answer is
  // still pending, resolves at once with what is known so far.
  function probeNativeTts() {
    if (nativeTtsProbed) {
      return Promise.resolve(nativeTtsAvailable);
    }
    nativeTtsProbed = true;
    var call = hostInvoke("tts_available", {});
    var thenable = false;
    try {
      thenable = !!call && typeof call.then === "function";
    } catch (e) {
      thenable = false;
    }
    if (!thenable) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      function fail() {
        nativeTtsAvailable = false;
        resolve(false);
      }
      try {
        call.then(function (result) {
          nativeTtsAvailable = !!result;
          resolve(nativeTtsAvailable);
        }, fail);
      } catch (e) {
        fail();
      }
    });
  }

  function handleSpeak(data) {
    var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (text === "") {
      return;
    }
    var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    var rate = data.rate;
    // NaN and the infinities fail one of the two comparisons.
    if (!(typeof rate === "number" && rate > 0 && rate <= 2)) {
      rate = 1.0;
    }
    probeNativeTts().then(function (available) {
      if (available) {
        hostInvokeQuietly("tts_speak", { text: text, lang: lang, rate: rate });
      }
    });
  }

  function handleStop() {
    // No probe here: stopping only makes sense once speech is known to work.
    if (nativeTtsAvailable) {
      hostInvokeQuietly("tts_stop", {});
    }
  }

  function handlePing(event) {
    var target = event.source || window;
    // A page with an opaque origin can only be reached with "*".
    var targetOrigin = event.origin === "null" ? "*" : event.origin;
    probeNativeTts().then(function (available) {
      if (!available) {
        return;
      }
      try {
        target.postMessage({ type: "tolva.tts.pong" }, targetOrigin);
      } catch (e) {
        // The sender may be gone or refuse the message; nobody to tell.
      }
    });
  }

  function onMessage(event) {
    try {
      var data = event.data;
      if (!data || typeof data.type !== "string" ||
          data.type.indexOf(MESSAGE_PREFIX) !== 0) {
        return;
      }
      if (!isTrustedOrigin(event.origin)) {
        return;
      }
      switch (data.type) {
        case "tolva.tts.speak":
          handleSpeak(data);
          break;
        case "tolva.tts.stop":
          handleStop();
          break;
        case "tolva.tts.ping":
          handlePing(event);
          break;
        default:
          // Other members of the family belong to other listeners.
          break;
      }
    } catch (e) {
      // A malformed message ends here, silently.
    }
  }

  try {
    // A second copy of this script in the same document must not add a
    // second listener.
    if (!window.__TOLVA_DESKTOP_BRIDGE_INSTALLED__) {
      window.__TOLVA_DESKTOP_BRIDGE_INSTALLED__ = true;
      window.__TOLVA_DESKTOP__ = true;
      // Panel pages post to their parent; in a top-level window that is the
      // window itself.
      window.addEventListener("message", onMessage);
    }
  } catch (e) {
    // The guard below still runs.
  }

  // ---------------------------------------------------------------------
  // Launcher scope guard
  // ---------------------------------------------------------------------

  // Query parameters of sign-in and hand-off addresses; such pages are never
  // taken away from the user.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "tolva_sso", "signin", "login", "ticket"];
  // Paths at which the site's launcher lives, compared whole and
  // case-sensitively with the serialised path.
  var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  // The browser panel roams the site by design and is never guarded.
  var BROWSER_PREFIX = "/app/browser";
  var PANEL_PATH = /^\/app\/[^\/]+/;

  var BOUNCE_KEY = "tolva.scope.bounce";
  var BOUNCE_LIMIT = 3;
  var BOUNCE_WINDOW_MS = 15000;
  // Without session storage the count rides in the address instead.
  var ADDRESS_PARAM = "tlb";
  var ADDRESS_LIMIT = 2;

  function parseAbsolute(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  function isLauncherEntry(path) {
    return LAUNCHER_PATHS.indexOf(path) !== -1;
  }

  // Decides where the window must go back to: start's address, or "" to
  // leave it where it is. Pure, so page code may call it too.
  function scopeTarget(start, here, referrer) {
    var startUrl = parseAbsolute(start);
    var hereUrl = parseAbsolute(here);
    if (!startUrl || !hereUrl) {
      return "";
    }
    if (hereUrl.origin !== startUrl.origin) {
      return "";
    }
    var match = PANEL_PATH.exec(startUrl.pathname);
    if (!match) {
      return "";
    }
    var ownPrefix = match[0];
    if (ownPrefix === BROWSER_PREFIX) {
      return "";
    }
    var path = hereUrl.pathname;
    if (path === ownPrefix || path.slice(0, ownPrefix.length + 1) === ownPrefix + "/") {
      return "";
    }
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (hereUrl.searchParams.has(KEEP_PARAMS[i])) {
        return "";
      }
    }
    if (isLauncherEntry(path)) {
      return startUrl.href;
    }
    // Pages opened from the launcher (its tiles and links) go back too.
    if (referrer !== "") {
      var refUrl = parseAbsolute(referrer);
      if (refUrl && refUrl.origin === startUrl.origin && isLauncherEntry(refUrl.pathname)) {
        return startUrl.href;
      }
    }
    return "";
  }

  function readReferrer() {
    try {
      var referrer = window.document.referrer;
      return referrer === undefined || referrer === null ? "" : String(referrer);
    } catch (e) {
      return "";
    }
  }

  // Counts this return in session storage. Returns false when the limit is
  // reached; throws when storage cannot be used or holds garbage, so that the
  // caller falls back to the address counter.
  function countReturnInStorage(now) {
    var storage = window.sessionStorage;
    var n = 0;
    var stored = storage.getItem(BOUNCE_KEY);
    if (stored) {
      var record = JSON.parse(stored);
      if (record && typeof record === "object" &&
          typeof record.t === "number" && now - record.t < BOUNCE_WINDOW_MS &&
          typeof record.n === "number") {
        n = record.n | 0;
      }
    }
    if (n >= BOUNCE_LIMIT) {
      // Not rewritten: the run must age out from its latest counted return.
      return false;
    }
    storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
    return true;
  }

  function returnsSeenInAddress(here) {
    try {
      var match = /[?&]tlb=(\d+)/.exec(here);
      return match ? Number(match[1]) | 0 : 0;
    } catch (e) {
      return 0;
    }
  }

  function returnViaAddress(here, target) {
    var seen = returnsSeenInAddress(here);
    if (seen >= ADDRESS_LIMIT) {
      return;
    }
    try {
      var url = new URL(target);
      url.searchParams.set(ADDRESS_PARAM, String(seen + 1));
      window.location.replace(url.href);
    } catch (e) {
      // Nowhere to go; the page stays.
    }
  }

  function runScopeGuard() {
    if (window.__TL_SCOPE_GUARD__) {
      return;
    }
    window.__TL_SCOPE_GUARD__ = true;
    window.__tlScopeTarget = scopeTarget;
    // Frames belong to the page that embeds them.
    if (window.top !== window) {
      return;
    }
    var start = window.__TL_PANEL_URL;
    if (typeof start !== "string" || start === "") {
      return;
    }
    var here = String(window.location.href);
    var target = scopeTarget(start, here, readReferrer());
    if (target === "") {
      return;
    }
    var allowed;
    try {
      allowed = countReturnInStorage(Date.now());
    } catch (e) {
      returnViaAddress(here, target);
      return;
    }
    if (allowed) {
      // replace(): going back must not land on the launcher again.
      window.location.replace(target);
    }
  }

  try {
    runScopeGuard();
  } catch (e) {
    // The page keeps running whatever happened here.
  }
})();
