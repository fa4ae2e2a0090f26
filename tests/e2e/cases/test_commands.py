"""The page-to-host command channel: which pages and frames may call which
commands, the invoke key, the shell's own commands as built so far, the
application commands, starting a second shell process, and page events."""

import os
import signal
import time

from harness import case, pages
from harness.shell import process_name

START = case.DEFAULT_START
START_TARGET = case.DEFAULT_START_TARGET
IDENTIFIER = "io.tolva.desktop.duomir"

OWN_COMMANDS = [
    "tolva_app_ready", "tolva_gate_open", "tolva_gate_show", "tolva_open_app_window",
    "tolva_open_window", "tolva_signin_forget", "tolva_signin_forget_here",
    "tolva_signin_mint", "tolva_signin_share", "tolva_signin_state",
    "tolva_update_begin", "tolva_update_chunk", "tolva_update_install",
    "tolva_window_ctl", "tts_available", "tts_speak", "tts_stop", "vimu_devtools",
    "vimu_private_window", "vimu_set_options",
]

APP_COMMANDS = [
    ("plugin:app|identifier", IDENTIFIER),
    ("plugin:app|name", "Tolva-duomir"),
    ("plugin:app|version", "1.2.0"),
]

NOT_OWN_PAGE = {
    "tolva_app_ready": "ready: not the application's own page",
    "tolva_gate_show": "gate: not the application's own page",
}


def acl_refusal(command):
    return "Command %s not allowed by ACL" % command


def not_found(command):
    return "Command %s not found" % command


def navigate(url, after_ms=150):
    """JavaScript that sends the top window to `url` after a moment (so the
    page's report leaves first)."""
    return "setTimeout(function () { window.top.location.href = %s; }, %d);" % (
        pages.js_string(url), after_ms)


def process_args(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]


def alive(pid):
    """True while `pid` exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class CommandCase(case.ShellCase):

    def results_of(self, rep, calls):
        """(command, outcome, value) per call, after checking that the page
        ran them all in order."""
        results = rep["results"]
        self.assertEqual([r["command"] for r in results], [c for c, _ in calls], rep["href"])
        return [(r["command"], r["outcome"], r["value"]) for r in results]

    def assert_outcome(self, got, outcome, value, where=""):
        command, got_outcome, got_value = got
        self.assertEqual((got_outcome, got_value), (outcome, value),
                         "%s %s" % (command, where))

    def shell_children(self, shell):
        """pids of shell processes started below `shell`."""
        return [p for p in shell.descendants() if process_name(p) == "tolva_duomir"]


class AccessFromThePanelTest(CommandCase):
    """The main window's panel page: every own command reaches the
    dispatcher, the application commands answer, and names outside the
    admitted set are refused without touching the window."""

    def test_own_and_application_commands_and_refusals(self):
        refused = ["TTS_STOP", "Tolva_App_Ready", "e2e_no_such_command",
                   "plugin:window|close",
                   "plugin:window|set_size",
                   "plugin:webview|clear_all_browsing_data"]
        # With the shared sign-in off the sign-in commands answer without
        # touching a keyring; forget-here would send the window back to the
        # panel, so it is left to the sign-in cases.
        own = [name for name in OWN_COMMANDS if name != "tolva_signin_forget_here"]
        calls = ([(name, {}) for name in own]
                 + [(name, {}) for name, _ in APP_COMMANDS]
                 + [("TTS_STOP", {}), ("Tolva_App_Ready", {}), ("e2e_no_such_command", {}),
                    ("plugin:window|close", {}),
                    ("plugin:window|set_size",
                     {"value": {"type": "Logical", "width": 300, "height": 200}}),
                    ("plugin:webview|clear_all_browsing_data", {}),
                    # the page is still served after the refusals
                    ("plugin:app|identifier", {})])
        self.service.route("/app/duomir", pages.invoke_page("panel", calls))
        shell = self.start_shell(env={"TOLVA_SHARED_SIGNIN": "0"})
        window = self.main_window(shell)
        rep = self.expect_report({"tag": "panel"}, timeout=60)
        self.assertTrue(rep["top"])
        results = self.results_of(rep, calls)
        by_name = {}
        for got in results:
            by_name.setdefault(got[0], []).append(got)

        for name in own:
            with self.subTest(reaches_the_dispatcher=name):
                _, outcome, value = by_name[name][0]
                self.assertIn(outcome, ("resolved", "rejected"), "%s: %s" % (name, outcome))
                if outcome == "rejected":
                    self.assertIsInstance(value, str, name)
                    self.assertNotIn("not allowed by ACL", value, name)
                    self.assertNotEqual(value, "", name)

        exact = [("tolva_app_ready", "resolved", None),
                 ("tolva_gate_open", "resolved", None),
                 ("tolva_gate_show", "resolved", None),
                 ("vimu_devtools", "rejected", not_found("vimu_devtools")),
                 ("tts_stop", "resolved", None),
                 ("tolva_signin_state", "resolved", {"signed_in": False}),
                 ("tolva_signin_forget", "resolved", False),
                 ("tolva_update_begin", "rejected",
                  "invalid args `filename` for command `tolva_update_begin`: "
                  "command tolva_update_begin missing required key filename"),
                 ("tolva_update_install", "rejected", "no download in progress")]
        for name, outcome, value in exact:
            with self.subTest(own=name):
                self.assert_outcome(by_name[name][0], outcome, value)
        with self.subTest(own="tolva_open_app_window without an address"):
            _, outcome, value = by_name["tolva_open_app_window"][0]
            self.assertEqual(outcome, "rejected")
            self.assertIn("url", value)

        for name, answer in APP_COMMANDS:
            with self.subTest(app=name):
                self.assert_outcome(by_name[name][0], "resolved", answer)
        for name in refused:
            with self.subTest(refused=name):
                self.assert_outcome(by_name[name][0], "rejected", acl_refusal(name))
        self.assert_outcome(results[-1], "resolved", IDENTIFIER, "after the refusals")

        time.sleep(1)  # a close or resize would have happened by now
        self.assertTrue(shell.running(), "the shell exited")
        self.assertEqual([w.id for w in self.windows_of(shell)], [window.id],
                         "the main window is still there, alone")
        self.assertTrue(window.maximized, "the window was resized: %s" % sorted(window.state))
        self.assertEqual(self.shell_children(shell), [], "no second shell was started")
        self.assertEqual(len(self.service.requests({"target": START_TARGET})), 1)


class AccessFromFramesTest(CommandCase):
    """A frame is judged by its own origin, whatever its window: a foreign
    frame is refused, a frame on a subdomain is admitted but is not the
    application's own page."""

    def test_frames_are_judged_by_their_own_origin(self):
        calls = [("tolva_app_ready", {}), ("plugin:app|identifier", {}),
                 ("tolva_gate_show", {})]
        frames = {"foreign": "https://foreign.example/frame?who=foreign",
                  "sub": "https://sub.tolva.io/frame?who=sub"}
        body = "".join('<iframe src="%s"></iframe>' % url for url in frames.values())
        self.service.route("/app/duomir", pages.invoke_page("panel", calls, body=body))
        self.service.route("/frame", lambda req: pages.invoke_page(
            "frame:" + req.query.split("who=", 1)[1], calls))
        self.start_shell()
        panel = self.expect_report({"tag": "panel"}, timeout=60)
        # the window itself is main on the panel, which is its own page
        for got in self.results_of(panel, calls):
            with self.subTest(page="panel", command=got[0]):
                self.assert_outcome(got, "resolved",
                                    IDENTIFIER if got[0] == "plugin:app|identifier" else None)

        foreign = self.expect_report({"tag": "frame:foreign"}, timeout=30)
        self.assertFalse(foreign["top"])
        self.assertEqual(foreign.host, "foreign.example")
        for got in self.results_of(foreign, calls):
            with self.subTest(frame="foreign", command=got[0]):
                self.assert_outcome(got, "rejected", acl_refusal(got[0]))

        sub = self.expect_report({"tag": "frame:sub"}, timeout=30)
        self.assertFalse(sub["top"])
        self.assertEqual(sub.host, "sub.tolva.io")
        for got in self.results_of(sub, calls):
            with self.subTest(frame="sub", command=got[0]):
                if got[0] == "plugin:app|identifier":
                    self.assert_outcome(got, "resolved", IDENTIFIER)
                else:
                    self.assert_outcome(got, "rejected", NOT_OWN_PAGE[got[0]])


class AccessFromOtherPagesTest(CommandCase):
    """Top-level pages elsewhere: subdomains and the other application host
    are admitted but are not the own page; another path on the application
    host is; plain http, the bare domain, another port and a look-alike
    domain are refused."""

    service_options = {"tls_ports": (443, 4443), "plain_ports": (80,)}

    ADMITTED = "admitted"
    OWN = "own"
    REFUSED = "refused"
    CHAIN = [
        ("https://sub.tolva.io/x", ADMITTED),
        ("https://a.b.tolva.io/x", ADMITTED),
        ("https://play.tolva.io/x", ADMITTED),
        ("https://app.tolva.io/x", OWN),
        ("http://app.tolva.io/x", REFUSED),
        ("https://tolva.io/x", REFUSED),
        ("https://app.tolva.io:4443/x", REFUSED),
        ("https://eviltolva.io/x", REFUSED),
    ]
    CALLS = [("tolva_app_ready", {}), ("plugin:app|identifier", {}), ("tolva_gate_show", {})]

    def test_top_level_pages_by_origin(self):
        chain = ["%s?step=%d" % (url, i) for i, (url, _) in enumerate(self.CHAIN)]

        def step(req):
            i = int(req.query.split("step=", 1)[1])
            then = navigate(chain[i + 1]) if i + 1 < len(chain) else ""
            return pages.invoke_page("step:%d" % i, self.CALLS, then=then)

        self.service.route("/app/duomir", pages.probe_page("panel", then=navigate(chain[0])))
        self.service.route("/x", step)
        shell = self.start_shell()
        self.expect_report({"tag": "panel"}, timeout=60)
        for i, (url, kind) in enumerate(self.CHAIN):
            rep = self.expect_report({"tag": "step:%d" % i}, timeout=30,
                                     what="from %s" % url)
            self.assertTrue(rep["top"])
            self.assertEqual(rep["href"], chain[i])
            for got in self.results_of(rep, self.CALLS):
                command = got[0]
                with self.subTest(page=url, command=command):
                    if kind == self.REFUSED:
                        self.assert_outcome(got, "rejected", acl_refusal(command))
                    elif command == "plugin:app|identifier":
                        self.assert_outcome(got, "resolved", IDENTIFIER)
                    elif kind == self.OWN:
                        self.assert_outcome(got, "resolved", None)
                    else:
                        self.assert_outcome(got, "rejected", NOT_OWN_PAGE[command])
        self.assertTrue(shell.running())
        # every page of the chain was really fetched from where it says
        self.assertEqual(len(self.service.requests({"path": "/x", "port": 80})), 1)
        self.assertEqual(len(self.service.requests({"path": "/x", "port": 4443})), 1)


class InvokeKeyTest(CommandCase):
    """A call without this run's invoke key is dropped before anything else:
    an empty 403, one line on standard error, and the command never runs."""

    ATTEMPTS = [
        # (label, command, headers, address asked for)
        ("no key", "tolva_app_ready", {"Content-Type": "application/json"}, None),
        ("no key", "tolva_open_app_window", {"Content-Type": "application/json"}, "nokey=1"),
        ("wrong key", "tolva_open_app_window",
         {"Content-Type": "application/json", "Tolva-Invoke-Key": "0123456789abcdef"}, "nokey=2"),
        ("empty key", "tolva_open_app_window",
         {"Content-Type": "application/json", "Tolva-Invoke-Key": ""}, "nokey=3"),
        ("plain request", "tolva_open_app_window", {"Content-Type": "text/plain"}, "nokey=4"),
    ]

    def test_calls_without_the_key_are_dropped(self):
        attempts = [{"label": label, "command": command, "headers": headers,
                     "body": {"url": "https://app.tolva.io/app/duomir?" + q} if q else {}}
                    for label, command, headers, q in self.ATTEMPTS]
        script = r"""
        var attempts = %s;
        var raw = function (a) {
          return fetch('tolva-ipc://localhost/' + a.command,
                       {method: 'POST', headers: a.headers, body: JSON.stringify(a.body)})
            .then(function (r) {
              return r.text().then(function (t) { return {status: r.status, body: t}; });
            }, function (e) { return {failed: String(e)}; });
        };
        var out = [];
        var next = function (i) {
          if (i >= attempts.length) {
            return __e2e.invokeAll([['tolva_app_ready', {}]], 10000).then(function (keyed) {
              __e2e.report({tag: 'raw', attempts: out, keyed: keyed});
            });
          }
          return raw(attempts[i]).then(function (r) { out.push(r); return next(i + 1); });
        };
        next(0);
        """ % pages.js_string(attempts)
        self.service.route("/app/duomir", pages.page(
            head="<script>%s</script><script>%s</script>" % (pages.INVOKE_JS, script)))
        shell = self.start_shell()
        window = self.main_window(shell)
        rep = self.expect_report({"tag": "raw"}, timeout=60)
        for attempt, got in zip(attempts, rep["attempts"]):
            with self.subTest(attempt=attempt["label"], command=attempt["command"]):
                # refused at the door: an empty 403, never an answer
                self.assertEqual((got.get("status"), got.get("body")), (403, ""), got)
        self.assertEqual(len(rep["attempts"]), len(attempts))
        # the channel itself works for the page API, which has the key
        self.assertEqual([(r["outcome"], r["value"]) for r in rep["keyed"]],
                         [("resolved", None)])

        time.sleep(3)  # a second shell would have asked for its page by now
        err = shell.stderr()
        for command in ("tolva_app_ready", "tolva_open_app_window"):
            with self.subTest(stderr=command):
                line = "dropped a command call without this run's invoke key: " + command
                want = sum(1 for a in attempts if a["command"] == command)
                self.assertEqual(err.count(line + "\n"), want, err[-2000:])
        self.assertEqual(self.service.requests(lambda r: "nokey" in r.target), [])
        self.assertEqual(self.shell_children(shell), [])
        self.assertEqual([w.id for w in self.windows_of(shell)], [window.id])
        self.assertEqual(len(self.service.requests({"target": START_TARGET})), 1)


class OpenAppWindowTest(CommandCase):
    """tolva_open_app_window starts a second shell on an address of the
    application host, and nothing for any other address."""

    REFUSED = [
        ("https://foreign.example/x", "foreign host refused"),
        ("http://app.tolva.io/x", "foreign host refused"),
        ("https://play.tolva.io/x", "foreign host refused"),
        ("https://app.tolva.io.foreign.example/x", "foreign host refused"),
        ("not a url", "bad address"),
    ]
    TYPED = "HTTPS://APP.TOLVA.IO/app/duomir?second=1"
    PARSED = "https://app.tolva.io/app/duomir?second=1"

    def kill_if_alive(self, pid):
        if alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def test_second_shell_on_the_application_host_only(self):
        calls = ([("tolva_open_app_window", {"url": url}) for url, _ in self.REFUSED]
                 + [("tolva_open_app_window", {"url": self.TYPED})])
        second_calls = [("tolva_app_ready", {}), ("plugin:app|identifier", {})]

        def panel(req):
            if "second=1" in req.query:
                return pages.invoke_page("second", second_calls)
            return pages.invoke_page("first", calls)

        self.service.route("/app/duomir", panel)
        shell = self.start_shell()
        first_window = self.main_window(shell)
        rep = self.expect_report({"tag": "first"}, timeout=60)
        results = self.results_of(rep, calls)
        for (url, error), got in zip(self.REFUSED, results):
            with self.subTest(url=url):
                self.assert_outcome(got, "rejected", error)
        self.assert_outcome(results[-1], "resolved", None, self.TYPED)

        req = self.expect_request({"host": "app.tolva.io", "target": "/app/duomir?second=1"},
                                  timeout=60, what="from the second shell")
        self.assertEqual(req.method, "GET")
        children = self.wait_until(lambda: self.shell_children(shell), timeout=10)
        self.assertTrue(children, "no second shell process below the first")
        self.assertEqual(len(children), 1, "only one process was started: %r"
                         % [process_args(p) for p in children])
        child = children[0]
        self.addCleanup(self.kill_if_alive, child)
        args = process_args(child)
        self.assertEqual(args[1:], [self.PARSED], "the parsed address is the only argument")
        self.assertEqual(os.path.realpath(args[0]), os.path.realpath(case.RUN.binary))
        # in the first shell's process group, which the harness ends
        self.assertEqual(os.getpgid(child), os.getpgid(shell.pid))

        second = self.expect_report({"tag": "second"}, timeout=60)
        self.assertEqual(second["href"], self.PARSED)
        self.assertEqual([(r["outcome"], r["value"]) for r in second["results"]],
                         [("resolved", None), ("resolved", IDENTIFIER)])
        second_window = self.display.wait_for_window(pid=child, timeout=30)
        self.assertIsNotNone(second_window, "no window of the second shell")
        self.assertNotEqual(second_window.id, first_window.id)
        self.assertEqual([w.id for w in self.windows_of(shell)], [first_window.id])
        self.screenshot("two-shells")

        # nothing was started for the refused addresses
        for path_host in (("foreign.example", "/x"), ("play.tolva.io", "/x"),
                          ("app.tolva.io", "/x"), ("app.tolva.io.foreign.example", "/x")):
            self.assertEqual(self.service.requests({"host": path_host[0], "path": path_host[1]}),
                             [], "a request for %s%s" % path_host)
        self.assertEqual(len(self.service.requests({"target": START_TARGET})), 1,
                         "a second shell on the default address")
        self.assertEqual(len(self.service.requests({"path": "/app/duomir"})), 2)

        # stopping the first shell's group ends the second shell too
        shell.stop()
        self.assertTrue(self.wait_until(lambda: not alive(child), timeout=15),
                        "the second shell outlived the first one's process group")


class EventsTest(CommandCase):
    """A page listens to an event and hears what it, or a frame in it,
    emits; after unlistening it hears nothing more of that event."""

    PING = {"n": 1, "text": "h\u00e9llo \u0633\u0644\u0627\u0645", "list": [1, 2.5, None, True],
            "nested": {"a": "b"}}
    FROM_FRAME = {"n": 2, "from": "frame"}
    AFTER = {"n": 3}

    def test_listen_emit_unlisten(self):
        script = r"""
        var host = window.__TOLVA_HOST__;
        var pings = [], pongs = [], steps = {};
        var until = __e2e.until;
        var fail = function (where) {
          return function (e) { __e2e.report({tag: 'events', failed: where, error: String(e)}); };
        };
        var unlistenPing = null;
        host.listen('e2e/ping', function (m) { pings.push(m); }).then(function (un) {
          unlistenPing = un;
          steps.unlisten_type = typeof un;
          return host.listen('e2e/pong', function (m) { pongs.push(m); });
        }).then(function () {
          return host.emit('e2e/ping', %(ping)s);
        }).then(function (v) {
          steps.emit = v === undefined ? 'undefined' : v;
          return until(function () { return pings.length >= 1; }, 10000);
        }).then(function () {
          var f = document.createElement('iframe');
          f.src = 'https://sub.tolva.io/emitter';
          (document.body || document.documentElement).appendChild(f);
          return until(function () { return pings.length >= 2; }, 15000);
        }).then(function () {
          return unlistenPing();
        }).then(function (v) {
          steps.unlisten = v === undefined ? 'undefined' : v;
          return host.emit('e2e/ping', %(after)s);
        }).then(function () {
          return host.emit('e2e/pong', %(after)s);
        }).then(function () {
          // the pong emitted after the last ping arrives: so would the ping
          return until(function () { return pongs.length >= 1; }, 10000);
        }).then(function () {
          return until(function () { return false; }, 1000);
        }).then(function () {
          __e2e.report({tag: 'events', pings: pings, pongs: pongs, steps: steps});
        }, fail('chain'));
        """ % {"ping": pages.js_string(self.PING), "after": pages.js_string(self.AFTER)}
        emitter = ("__TOLVA_HOST__.emit('e2e/ping', %s).then(function (v) {"
                   " __e2e.report({tag: 'emitter', outcome: 'resolved'}); },"
                   " function (e) { __e2e.report({tag: 'emitter', outcome: 'rejected',"
                   " value: String(e)}); });" % pages.js_string(self.FROM_FRAME))
        self.service.route("/app/duomir", pages.page(head="<script>%s</script>" % script))
        self.service.route("/emitter", pages.page(head="<script>%s</script>" % emitter),
                           host="sub.tolva.io")
        self.start_shell()
        rep = self.expect_report({"tag": "events"}, timeout=60)
        self.assertNotIn("failed", rep.data, rep.data)
        self.assertEqual(self.expect_report({"tag": "emitter"})["outcome"], "resolved")
        self.assertEqual(rep["steps"], {"unlisten_type": "function", "emit": None,
                                        "unlisten": None})
        pings = rep["pings"]
        self.assertEqual(len(pings), 2, "one ping from the page, one from its frame, "
                         "none after unlisten: %r" % pings)
        for ping, payload in zip(pings, (self.PING, self.FROM_FRAME)):
            self.assertEqual(sorted(ping), ["event", "id", "payload"])
            self.assertEqual(ping["event"], "e2e/ping")
            self.assertEqual(ping["payload"], payload)
            self.assertIsInstance(ping["id"], int)
        self.assertEqual(pings[0]["id"], pings[1]["id"], "one listener, one id")
        pongs = rep["pongs"]
        self.assertEqual(len(pongs), 1, pongs)
        self.assertEqual(pongs[0]["event"], "e2e/pong")
        self.assertEqual(pongs[0]["payload"], self.AFTER)
        self.assertNotEqual(pongs[0]["id"], pings[0]["id"])
