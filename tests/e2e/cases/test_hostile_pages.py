"""Hostile pages against the command channel, in the real engine: pages that
attack the page API, send calls without the key or with bodies the host
must refuse, use names that are no command, call from refused frames and
windows, and go after the panel's event listeners. Every attack is refused
or answered with an error, the shell keeps running, and the next good call
still works."""

import re

from harness import case, pages

START_TARGET = case.DEFAULT_START_TARGET
APP_NAME = "Tolva-duomir"
GOOD = ("resolved", APP_NAME)  # plugin:app|name
MIB = 1024 * 1024
UNREADABLE = "the call's arguments could not be read or are too large"
TOO_DEEP = "the call's arguments are nested too deeply"
NOT_JSON = "the call's arguments are not valid JSON"
DROPPED = "dropped a command call without this run's invoke key: "


def acl_refusal(command):
    return "Command %s not allowed by ACL" % command


def bytes_refusal(command, key):
    return ("invalid args `%s` for command `%s`: command %s expected a value for key %s"
            " but the IPC call used a bytes payload" % (key, command, command, key))


# settle(promise) -> {outcome, value}; api(command, args) through the page
# API; raw(path, init) a fetch of the channel without the page API;
# until(pred, ms); good() the call that must still work after each attack.
HELPERS_JS = r"""
var settle = function (p) {
  return p.then(function (v) { return {outcome: 'resolved', value: v === undefined ? null : v}; },
                function (e) { return {outcome: 'rejected', value: e instanceof Error ? String(e) : e}; });
};
var api = function (command, args) {
  try { return settle(window.__TOLVA_HOST__.invoke(command, args)); }
  catch (e) { return Promise.resolve({outcome: 'threw', value: String(e)}); }
};
var raw = function (path, init) {
  var t0 = performance.now();
  return fetch('tolva-ipc://localhost/' + path, init).then(function (r) {
    return r.text().then(function (t) { return {status: r.status, body: t, ms: performance.now() - t0}; });
  }, function (e) { return {failed: String(e)}; });
};
var until = __e2e.until;
var good = function () { return api('plugin:app|name', {}); };
var nested = function (depth) {
  var v = 0;
  for (var i = 0; i < depth; i++) v = [v];
  return v;
};
"""

# Each attack: [name, async function giving what the test checks].
ATTACKS_JS = r"""
var json = {'Content-Type': 'application/json'};
var guessedKey = '0123456789abcdefghij';
var attacks = [
  ['replace the page API', async function () {
    var before = window.__TOLVA_HOST__, out = {};
    try { out.deleted = delete window.__TOLVA_HOST__; } catch (e) { out.deleted = false; }
    try { window.__TOLVA_HOST__ = {invoke: function () { return Promise.resolve('fake'); }}; } catch (e) {}
    try { Object.defineProperty(window, '__TOLVA_HOST__', {value: {}}); out.redefined = true; }
    catch (e) { out.redefined = false; }
    try { before.invoke = function () { return Promise.resolve('fake'); }; } catch (e) {}
    out.same = window.__TOLVA_HOST__ === before && Object.isFrozen(before);
    out.call = await api('plugin:app|name', {});
    return out;
  }],
  ['getters on Object.prototype and a replaced fetch', async function () {
    var names = ['signal', 'integrity', 'window', 'headers', 'body', 'method', 'mode', 'credentials',
                 'cache', 'redirect', 'referrer', 'referrerPolicy', 'keepalive', 'priority', 'duplex',
                 'Content-Type', 'Tolva-Invoke-Key'];
    var seen = [], reads = 0;
    var own = function (o, n) { return Object.prototype.hasOwnProperty.call(o, n); };
    var look = function (o) {
      reads++;
      try {
        var h = own(o, 'headers') ? o.headers : o;
        if (h && own(h, 'Tolva-Invoke-Key')) seen.push(String(h['Tolva-Invoke-Key']));
      } catch (e) {}
    };
    names.forEach(function (n) {
      Object.defineProperty(Object.prototype, n, {configurable: true, get: function () { look(this); }});
    });
    Object.defineProperty(Object.prototype, Symbol.iterator,
                          {configurable: true, get: function () { look(this); }});
    var fetchBefore = window.fetch, fetched = 0;
    window.fetch = function () { fetched++; return fetchBefore.apply(this, arguments); };
    var stringifyBefore = JSON.stringify;
    JSON.stringify = function () { fetched++; return stringifyBefore.apply(JSON, arguments); };
    var call;
    try {
      call = await api('plugin:app|name', {});
    } finally {
      names.forEach(function (n) { delete Object.prototype[n]; });
      delete Object.prototype[Symbol.iterator];
      window.fetch = fetchBefore;
      JSON.stringify = stringifyBefore;
    }
    return {call: call, leaked: seen, replaced_used: fetched, getter_reads: reads};
  }],
  ['no key', function () {
    return raw('tolva_app_ready', {method: 'POST', headers: json, body: '{}'});
  }],
  ['wrong key', function () {
    return raw('tolva_app_ready', {method: 'POST', body: '{}',
      headers: {'Content-Type': 'application/json', 'Tolva-Invoke-Key': guessedKey}});
  }],
  ['forged Origin and Referer', function () {
    return raw('tolva_app_ready', {method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Tolva-Invoke-Key': guessedKey,
      'Origin': 'tolva://localhost', 'Referer': 'tolva://localhost/'}});
  }],
  ['not JSON without the key', function () {
    return raw('tolva_open_app_window', {method: 'POST', headers: json, body: 'not json {'});
  }],
  ['100 MB without the key', function () {
    return raw('tolva_open_app_window', {method: 'POST', headers: json, body: 'x'.repeat(100 * MIB)});
  }],
  ['control characters in the name without the key', function () {
    return raw('x%0A%1B%5B31mforged%0Dline%C2%85', {method: 'POST', headers: json, body: '{}'});
  }],
  ['GET', function () { return raw('tolva_app_ready', {method: 'GET'}); }],
  ['bytes with the key', function () {
    return api('tolva_open_app_window', new TextEncoder().encode('not json {'));
  }],
  ['bytes to the event group', function () {
    return api('plugin:event|emit', new Uint8Array([0, 255, 10]));
  }],
  ['unpaired surrogate', function () { return api('tolva_open_app_window', {url: '\ud800'}); }],
  ['100 MB with the key', function () {
    return api('tolva_open_app_window', {url: 'x'.repeat(100 * MIB)});
  }],
  ['nesting 129 deep', function () { return api('tolva_open_app_window', {url: nested(129)}); }],
  ['nesting 5000 deep', function () { return api('tolva_open_app_window', {url: nested(5000)}); }],
];
NAMES.forEach(function (name) {
  attacks.push(['name ' + JSON.stringify(name), function () { return api(name, {}); }]);
});
var results = [];
(async function () {
  for (var i = 0; i < attacks.length; i++) {
    var result;
    try { result = await attacks[i][1](); } catch (e) { result = {threw: String(e)}; }
    results.push({name: attacks[i][0], result: result, good: await good()});
  }
  __e2e.report({tag: 'attacks', results: results});
})();
"""

# Command names that are no key of the access table: other letter case,
# path characters, escapes, controls; each refused by name.
NAMES = [
    "TTS_STOP", "Tolva_App_Ready", "tolva_app_ready ", "../tolva_app_ready",
    "tolva_app_ready/../tolva_gate_show", "/tolva_app_ready", "./tolva_app_ready",
    "%2e%2e%2ftolva_app_ready", "tolva_app_ready?x=1", "tolva_app_ready#x",
    "tolva_app_ready\u0000", "tolva_app_ready\n", "plugin:window|../close", "plugin:window|close",
    "PLUGIN:APP|NAME", "plugin:app|name/", "plugin:app|name\\", "plugin:event|listen|x",
    "", "\u0442olva_app_ready",
]


class HostilePageCase(case.ShellCase):

    def outcome(self, got):
        return (got.get("outcome"), got.get("value"))

    def assert_still_running(self, shell, window):
        self.assertTrue(shell.running(), "the shell exited")
        self.assertIn(window.id, [w.id for w in self.windows_of(shell)], "the main window is gone")


class AttacksFromThePanelTest(HostilePageCase):
    """The panel page itself, in the main window, attacks the channel."""

    def expected(self, name):
        """(what to compare, expected) for the attack `name`."""
        dropped = ("status", 403, "")
        table = {
            "no key": dropped,
            "wrong key": dropped,
            "forged Origin and Referer": dropped,
            "not JSON without the key": dropped,
            "100 MB without the key": dropped,
            "control characters in the name without the key": dropped,
            "GET": ("status", 400, '"not a command call"'),
            "bytes with the key": ("call", "rejected",
                                   bytes_refusal("tolva_open_app_window", "url")),
            "bytes to the event group": ("call", "rejected",
                                         "plugin:event|emit: expected an event name of letters,"
                                         " digits and -/:_"),
            "unpaired surrogate": ("call", "rejected", NOT_JSON),
            "100 MB with the key": ("call", "rejected", UNREADABLE),
            "nesting 129 deep": ("call", "rejected", TOO_DEEP),
            "nesting 5000 deep": ("call", "rejected", TOO_DEEP),
        }
        for name_ in NAMES:
            table["name " + _js_json(name_)] = ("call", "rejected", acl_refusal(name_))
        return table.get(name)

    def test_every_attack_is_refused_and_the_next_call_works(self):
        script = ("var MIB = %d; var NAMES = %s;\n" % (MIB, pages.js_string(NAMES))
                  + HELPERS_JS + ATTACKS_JS)
        self.service.route("/app/duomir", pages.page(head="<script>%s</script>" % script))
        shell = self.start_shell()
        window = self.main_window(shell)
        rep = self.expect_report({"tag": "attacks"}, timeout=120)
        results = rep["results"]
        self.assertEqual(len(results), 15 + len(NAMES))
        for entry in results:
            name, got = entry["name"], entry["result"]
            with self.subTest(attack=name):
                self.assertEqual(self.outcome(entry["good"]), GOOD, "the call after it")
                if name == "replace the page API":
                    self.assertEqual((got["deleted"], got["redefined"], got["same"]),
                                     (False, False, True), got)
                    self.assertEqual(self.outcome(got["call"]), GOOD)
                    continue
                if name == "getters on Object.prototype and a replaced fetch":
                    self.assertEqual(got["leaked"], [], "a page getter was handed the key")
                    self.assertEqual(got["replaced_used"], 0, "the page API used the page's fetch")
                    self.assertEqual(self.outcome(got["call"]), GOOD)
                    continue
                kind, *want = self.expected(name)
                if kind == "status":
                    self.assertEqual((got.get("status"), got.get("body")), tuple(want), got)
                else:
                    self.assertEqual(self.outcome(got), tuple(want))
        by_name = {e["name"]: e["result"] for e in results}
        print("100 MB without the key refused in %.0f ms" % by_name["100 MB without the key"]["ms"])

        self.assert_still_running(shell, window)
        err = shell.stderr()
        # The page's control characters never reach the log as such: one
        # line, escaped.
        self.assertIn(DROPPED + "x\\x0a\\x1b[31mforged\\x0dline\\x85\n", err)
        self.assertNotIn("\nforged", err)
        self.assertNotIn("\rline", err)
        self.assertEqual(err.count(DROPPED), 6, err[-3000:])


def _js_json(value):
    """JSON.stringify's text for a string (as the page names its attacks)."""
    import json
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


FRAME_CALLS = [
    ("tolva_app_ready", {}),
    ("plugin:app|name", {}),
    ("plugin:event|listen", {"event": "tolva://update-progress", "handler": 1, "document": "f"}),
    ("plugin:event|emit", {"event": "tolva://update-progress", "payload": 1}),
    ("tolva_open_window", {"url": "https://app.tolva.io/refused?from-frame"}),
]


class RefusedFramesAndWindowsTest(HostilePageCase):
    """A cross-origin frame, a sandboxed frame (origin "null") and windows
    under labels the access rules refuse: every call refused by the access
    test, and the panel's calls still answered."""

    def test_refused_callers(self):
        panel = r"""
        var frames = [['https://foreign.example/frame?cross-origin', null],
                      ['https://app.tolva.io/frame?sandboxed', 'allow-scripts'],
                      ['https://sub.tolva.io/frame?sandboxed-subdomain', 'allow-scripts allow-forms']];
        frames.forEach(function (f) {
          var el = document.createElement('iframe');
          if (f[1]) el.setAttribute('sandbox', f[1]);
          el.src = f[0];
          document.documentElement.appendChild(el);
        });
        (async function () {
          var opened = [];
          for (var label of ['tolva-game', 'Main', 'main-2', 'private']) {
            opened.push(await api('tolva_open_window',
                                  {url: 'https://app.tolva.io/refused?' + label, label: label}));
          }
          await until(function () { return false; }, 3000);
          __e2e.report({tag: 'panel', opened: opened, good: await good()});
        })();
        """
        self.service.route("/app/duomir", pages.page(
            head="<script>%s</script><script>%s</script>" % (HELPERS_JS, panel)))
        for path in ("/frame", "/refused"):
            self.service.route(path, lambda req: pages.invoke_page(req.query, FRAME_CALLS))
        shell = self.start_shell()
        window = self.main_window(shell)
        callers = ["cross-origin", "sandboxed", "sandboxed-subdomain",
                   "tolva-game", "Main", "main-2", "private"]
        for tag in callers:
            with self.subTest(caller=tag):
                rep = self.expect_report({"tag": tag}, timeout=60)
                got = [(r["command"], r["outcome"], r["value"]) for r in rep["results"]]
                self.assertEqual(got, [(c, "rejected", acl_refusal(c)) for c, _ in FRAME_CALLS])
        rep = self.expect_report({"tag": "panel"}, timeout=60)
        self.assertEqual([self.outcome(o) for o in rep["opened"]], [("resolved", None)] * 4)
        self.assertEqual(self.outcome(rep["good"]), GOOD)
        # no frame or refused window opened anything
        self.assertEqual(self.service.requests(lambda r: "from-frame" in r.target), [])
        self.assert_still_running(shell, window)
        self.assertEqual(len(self.windows_of(shell)), 5)


class ListenerAttacksTest(HostilePageCase):
    """An admitted frame of another origin tries to remove the panel's
    tolva://update-progress listener, knowing its id, and to take every
    listener slot of the web view, then floods it with a 2 MB emit to its
    own 1,024 listeners: the panel keeps its listener and its slots, and the
    channel answers the next call at once."""

    FLOOD = 2 * MIB

    def test_a_frame_cannot_touch_the_panels_listeners(self):
        panel = r"""
        var host = window.__TOLVA_HOST__, heard = [];
        host.listen('tolva://update-progress', function (m) { heard.push(m); }).then(function () {
          return host.emit('tolva://update-progress', {n: 0});
        }).then(function () {
          return until(function () { return heard.length >= 1; }, 10000);
        }).then(function () {
          var f = document.createElement('iframe');
          f.src = 'https://sub.tolva.io/hostile?id=' + heard[0].id;
          document.documentElement.appendChild(f);
        });
        window.addEventListener('message', async function (e) {
          if (e.data !== 'attacked') return;
          var second = await settle(host.listen('panel/second', function () {}));
          await host.emit('tolva://update-progress', {n: 1});
          await until(function () { return heard.length >= 2; }, 10000);
          __e2e.report({tag: 'panel', heard: heard, second: second, good: await good()});
        });
        """
        frame = r"""
        (async function () {
          var host = window.__TOLVA_HOST__, out = {};
          var id = Number(new URLSearchParams(location.search).get('id'));
          var guesses = [id];
          for (var g = 1; g <= 64; g++) guesses.push(g);
          out.unlisten = [];
          for (var doc of ['forged', 'panel', undefined]) {
            for (var guess of guesses) {
              var r = await api('plugin:event|unlisten',
                                {event: 'tolva://update-progress', eventId: guess, document: doc});
              if (guess === id) out.unlisten.push(r);
            }
          }
          var n = 0;
          out.refusal = null;
          while (n < 3000) {
            var got = await settle(host.listen('hostile/flood', function () {}));
            if (got.outcome !== 'resolved') { out.refusal = got.value; break; }
            n++;
          }
          out.listened = n;
          var payload = 'x'.repeat(FLOOD);
          var t0 = performance.now();
          out.emit = await api('plugin:event|emit', {event: 'hostile/flood', payload: payload});
          out.emit_ms = performance.now() - t0;
          var t1 = performance.now();
          out.next = await good();
          out.next_ms = performance.now() - t1;
          __e2e.report(Object.assign({tag: 'frame'}, out));
          window.parent.postMessage('attacked', '*');
        })();
        """
        self.service.route("/app/duomir", pages.page(
            head="<script>%s</script><script>%s</script>" % (HELPERS_JS, panel)))
        self.service.route("/hostile", pages.page(
            head="<script>var FLOOD = %d;%s</script><script>%s</script>"
                 % (self.FLOOD, HELPERS_JS, frame)), host="sub.tolva.io")
        shell = self.start_shell()
        window = self.main_window(shell)
        rep = self.expect_report({"tag": "frame"}, timeout=120)
        # knowing the id is not enough: the listener is the panel's document's
        self.assertEqual([self.outcome(r) for r in rep["unlisten"]],
                         [("resolved", None), ("resolved", None),
                          ("rejected", "plugin:event|unlisten: expected the calling document's token")])
        self.assertEqual(rep["listened"], 1024)
        self.assertEqual(rep["refusal"], "plugin:event|listen: this page holds too many listeners")
        self.assertEqual(self.outcome(rep["emit"]), ("resolved", None))
        self.assertEqual(self.outcome(rep["next"]), GOOD)
        print("2 MB emit to 1,024 listeners: answered in %.0f ms, next call in %.0f ms; "
              "shell peak resident %s"
              % (rep["emit_ms"], rep["next_ms"], _peak_resident(shell.pid)))

        panel_rep = self.expect_report({"tag": "panel"}, timeout=60)
        self.assertEqual([m["payload"] for m in panel_rep["heard"]], [{"n": 0}, {"n": 1}],
                         "the panel's listener stayed")
        self.assertEqual(panel_rep["heard"][0]["id"], panel_rep["heard"][1]["id"])
        self.assertEqual(panel_rep["second"]["outcome"], "resolved", "the panel's slots stayed free")
        self.assertEqual(self.outcome(panel_rep["good"]), GOOD)
        self.assert_still_running(shell, window)


def _peak_resident(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            found = re.search(r"VmHWM:\s*(\d+) kB", f.read())
        return "%d MB" % (int(found.group(1)) // 1024) if found else "unknown"
    except OSError:
        return "unknown"


class LateAnswersTest(HostilePageCase):
    """The page closes its window while asynchronous calls are still on
    their way: the shell ends cleanly, and answers that come after the
    event loop has ended are dropped (under the sanitizer build, any touch
    of freed memory is a report that fails the case)."""

    def test_answers_after_exit_are_dropped(self):
        panel = r"""
        __e2e.report({tag: 'firing'});
        setTimeout(function () {
        for (var i = 0; i < 60; i++) {
          window.__TOLVA_HOST__.invoke('tolva_window_ctl', {op: i % 2 ? 'size' : 'maximize',
                                                             width: 600 + i, height: 500});
        }
        window.__TOLVA_HOST__.invoke('tolva_window_ctl', {op: 'close'});
        for (var j = 0; j < 60; j++) {
          window.__TOLVA_HOST__.invoke('tolva_window_ctl', {op: 'size', width: 700, height: 500 + j});
        }
        }, 500);
        """
        self.service.route("/app/duomir", pages.page(head="<script>%s</script>" % panel))
        shell = self.start_shell()
        self.main_window(shell)
        self.expect_report({"tag": "firing"}, timeout=60)
        self.assertEqual(shell.wait_exit(30), 0, shell.stderr()[-3000:])
