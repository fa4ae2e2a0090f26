"""The shared sign-in with real parts: the shell binary, gnome-keyring's
Secret Service on the session bus and the loopback service's sign-in
endpoints (harness/signin.py). The sign-in start and its hand-off, the
sign-out watch across shells, forget-here, and every line of the
command-line modes."""

import os
import subprocess
import time

from harness import case, pages, signin

START = case.DEFAULT_START
START_TARGET = case.DEFAULT_START_TARGET
NEXT = "&next=%2Fapp%2Fduomir%3Fstandalone%3D1%26sv%3D1.2.0.17"
HAND_OFF_LINE = "[tolva-signin] start: shared session \u2192 ticket hand-off"
ELSEWHERE_LINE = ("[tolva-signin] signed out elsewhere: clearing this app's cookies"
                  " and showing the sign-in wall")


def state_dir(session):
    """The state directory the shells of this session compute."""
    h = 0x84222325
    for b in session.dirs["HOME"].encode("utf-8"):
        h = ((h ^ b) * 0x1B3) & 0xFFFFFFFF
    return os.path.join(session.dirs["XDG_RUNTIME_DIR"], "tolva-signin-%08x" % h)


def has_session_cookie(req):
    return "tl_session=" in (req.header("Cookie") or "")


class SigninCase(case.ShellCase):

    def setUp(self):
        super().setUp()
        self.session.start_keyring()
        self.signin = signin.SigninService(self.service)

    def store_valid_record(self):
        token = self.signin.issue_refresh_token()
        signin.store_record(self.session, "e2e-user", token)
        return token

    def cli(self, *args, env=None, unset=("DISPLAY",), timeout=30):
        """Runs the binary in a command-line mode; (exit code, stdout, stderr, seconds)."""
        run_env = self.session.base_env()
        run_env.update(env or {})
        for name in unset:
            run_env.pop(name, None)
        t0 = time.monotonic()
        p = subprocess.run([case.RUN.binary, *args], env=run_env, capture_output=True,
                           timeout=timeout, cwd=self.session.home)
        return (p.returncode, p.stdout.decode("utf-8", "replace"),
                p.stderr.decode("utf-8", "replace"), time.monotonic() - t0)

    def panel_loads(self, match=None):
        return self.service.requests(lambda r: r.path == "/app/duomir" and (match is None or match(r)))

    def wait_for_line(self, shell, line, timeout, count=1):
        return self.wait_until(lambda: shell.stderr().count(line + "\n") >= count, timeout)


class SigninStartTest(SigninCase):

    def test_stored_record_opens_the_hand_off_address(self):
        old = self.store_valid_record()
        self.service.route("/app/duomir", pages.probe_page("panel"))
        shell = self.start_shell()
        hand_off = self.expect_request({"path": "/api/sso/session"}, timeout=60)
        self.assertEqual(hand_off.host, "app.tolva.io")
        self.assertTrue(hand_off.target.startswith("/api/sso/session?ticket=ticket-"), hand_off.target)
        self.assertTrue(hand_off.target.endswith(NEXT), hand_off.target)
        # The page signed in by the hand-off still knows its start address.
        rep = self.expect_report({"tag": "panel"}, timeout=30)
        self.assertEqual(rep["panel_url"], START)
        load = self.panel_loads()[0]
        self.assertEqual(load.target, START_TARGET)
        self.assertTrue(has_session_cookie(load), load.headers)
        # Refresh first, then the ticket, before the page was asked for.
        paths = [r.path for r in self.service.requests()]
        self.assertEqual(paths[:3], ["/api/auth/refresh", "/api/sso/ticket", "/api/sso/session"])
        self.assertIn(HAND_OFF_LINE + "\n", shell.stderr())
        self.assertEqual(shell.stderr().count("[tolva-signin] "), 1)
        record = signin.read_record(self.session)
        self.assertEqual(record["user_id"], "e2e-user")
        self.assertNotEqual(record["refresh_token"], old)
        self.assertIn(record["refresh_token"], self.signin.refresh_tokens)
        self.assertFalse(os.path.exists(os.path.join(state_dir(self.session), "device.lock")))

    def test_refused_refresh_deletes_the_record_and_opens_the_start_address(self):
        signin.store_record(self.session, "e2e-user", "refresh-never-issued-0123456789")
        self.service.route("/app/duomir", pages.probe_page("panel"))
        shell = self.start_shell()
        rep = self.expect_report({"tag": "panel"}, timeout=60)
        self.assertEqual(rep["href"], START)
        self.assertIn("[tolva-signin] start: own sign-in (refused)\n", shell.stderr())
        self.assertIsNone(signin.read_record_text(self.session))
        self.assertEqual(self.service.requests({"path": "/api/sso/session"}), [])


class SignoutWatchTest(SigninCase):

    def start_signed_in(self, start, tag):
        self.store_valid_record()
        shell = self.start_shell(start, name=tag)
        self.expect_report({"tag": tag}, timeout=60)
        self.assertIn(HAND_OFF_LINE, shell.stderr())
        return shell

    def serve_panel(self, then_for=None):
        def panel(req):
            tag = "b" if "who=b" in req.query else "a"
            return pages.probe_page(tag, then=(then_for or {}).get(tag, ""))
        self.service.route("/app/duomir", panel)

    def test_signout_from_the_command_line_clears_both_shells(self):
        self.serve_panel()
        start_b = START + "&who=b"
        a = self.start_signed_in(START, "a")
        b = self.start_signed_in(start_b, "b")
        self.assertTrue(all(has_session_cookie(r) for r in self.panel_loads()))
        before = len(self.panel_loads())

        code, out, err, _ = self.cli("--tolva-signout")
        self.assertEqual((code, out, err), (0, "shared sign-in: signed out (record removed)\n", ""))
        t0 = time.monotonic()
        self.assertTrue(self.wait_for_line(a, ELSEWHERE_LINE, 10))
        self.assertTrue(self.wait_for_line(b, ELSEWHERE_LINE, 10))
        reloads = self.wait_until(lambda: len(self.panel_loads()) >= before + 2 and
                                  self.panel_loads()[before:], 10)
        self.assertTrue(reloads, "both shells went back to their start address")
        # About 2 s: a check every 1.5 s, then the page's request; the rest
        # is room for a loaded machine (CI runs every test at once).
        self.assertLess(max(r.time for r in reloads) - t0, 3.5)
        self.assertEqual(sorted(r.target for r in reloads), sorted([START_TARGET, START_TARGET + "&who=b"]))
        for r in reloads:
            self.assertFalse(has_session_cookie(r), "the session cookie is gone: %s" % r.headers)
        self.assertEqual(len(self.signin.logged_out), 1)
        self.assertIsNone(signin.read_record_text(self.session))
        # Once per rise: nothing more happens afterwards.
        time.sleep(3.2)
        self.assertEqual(len(self.panel_loads()), before + 2)
        for shell in (a, b):
            self.assertEqual(shell.stderr().count(ELSEWHERE_LINE), 1)

    def test_forget_here_makes_the_other_shell_react_but_not_itself_again(self):
        # Shell a calls forget-here when the test says so.
        self.go = False
        self.service.route("/e2e/go", lambda req: "forget" if self.go else "wait")
        forget = ("var poll = setInterval(function () {"
                  " fetch('/e2e/go').then(function (r) { return r.text(); }).then(function (t) {"
                  "  if (t !== 'forget') return; clearInterval(poll);"
                  "  window.__TOLVA_HOST__.invoke('tolva_signin_forget_here', {}).then("
                  "   function (v) { __e2e.report({tag: 'forgot', value: v}); },"
                  "   function (e) { __e2e.report({tag: 'forgot', error: String(e)}); });"
                  " }); }, 200);")
        self.service.route("/app/duomir", lambda req: pages.probe_page(
            "b" if "who=b" in req.query else "a", then=forget if "who=a" in req.query else ""))
        a = self.start_signed_in(START + "&who=a", "a")
        b = self.start_signed_in(START + "&who=b", "b")
        before = len(self.panel_loads())
        self.go = True
        rep = self.expect_report({"tag": "forgot"}, timeout=20)
        self.assertEqual(rep.get("value"), True, rep.data)
        self.go = False
        self.assertTrue(self.wait_for_line(b, ELSEWHERE_LINE, 10))
        # a goes to the built-in panel address, b back to its start address.
        self.assertTrue(self.wait_until(lambda: len(self.panel_loads()) >= before + 2, 10))
        time.sleep(3.2)
        reloads = self.panel_loads()[before:]
        self.assertEqual(sorted(r.target for r in reloads), sorted([START_TARGET, START_TARGET + "&who=b"]))
        self.assertIn("[tolva-signin] forget: record removed\n", a.stderr())
        self.assertIn("[tolva-signin] forget: this app clears its cookies now\n", a.stderr())
        self.assertNotIn(ELSEWHERE_LINE, a.stderr())
        self.assertIsNone(signin.read_record_text(self.session))


class CommandLineModesTest(SigninCase):

    def test_state_mode(self):
        rows = [
            ("valid record", lambda: self.store_valid_record(), "shared sign-in: signed in\n"),
            ("unusable record", lambda: signin.store_record_text(self.session, '{"v":2}'),
             "shared sign-in: signed out\n"),
        ]
        for name, arrange, line in rows:
            with self.subTest(name):
                arrange()
                for env in ({}, {"TOLVA_SHARED_SIGNIN": "0"}):
                    self.assertEqual(self.cli("--tolva-signin-state", env=env)[:3], (0, line, ""))
        with self.subTest("no record"):
            self.cli("--tolva-signout")
            self.assertEqual(self.cli("--tolva-signin-state")[:3], (0, "shared sign-in: signed out\n", ""))
        with self.subTest("store unreachable"):
            self.store_valid_record()
            broken = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}
            self.assertEqual(self.cli("--tolva-signin-state", env=broken)[:3],
                             (0, "shared sign-in: signed out\n", ""))
        # The state mode writes nothing.
        self.assertFalse(os.path.exists(os.path.join(state_dir(self.session), "device.lock")))

    def test_signout_mode(self):
        marker = os.path.join(state_dir(self.session), "signed-out-at")
        token = self.store_valid_record()
        self.assertEqual(self.cli("--tolva-signout", env={"TOLVA_SHARED_SIGNIN": "0"})[:3],
                         (0, "shared sign-in: signed out (record removed)\n", ""))
        self.assertEqual(self.signin.logged_out, [token])
        logout = self.service.requests({"path": "/api/auth/logout"})[0]
        self.assertEqual(logout.body, ('{"everywhere":true,"refreshToken":"%s"}' % token).encode())
        self.assertIsNone(signin.read_record_text(self.session))
        with open(marker) as f:
            first = int(f.read())
        self.assertEqual(self.cli("--tolva-signout")[:3], (0, "shared sign-in: signed out (no record)\n", ""))
        with open(marker) as f:
            self.assertGreater(int(f.read()), first)
        self.assertEqual(len(self.service.requests({"path": "/api/auth/logout"})), 1)

        broken = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}
        self.assertEqual(self.cli("--tolva-signout", env=broken)[:3],
                         (2, "", "shared sign-in: sign-out failed (no-vault)\n"))

    def test_signout_while_another_process_holds_the_lock(self):
        self.store_valid_record()
        folder = state_dir(self.session)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        lock = os.path.join(folder, "device.lock")
        holder = subprocess.Popen(["sh", "-c", 'echo $$ > "$1"; sleep 8; rm -f "$1"', "sh", lock])
        self.addCleanup(holder.kill)
        self.assertTrue(self.wait_until(lambda: os.path.exists(lock), 5))
        code, out, err, took = self.cli("--tolva-signout")
        self.assertEqual((code, out, err), (2, "", "shared sign-in: sign-out failed (busy)\n"))
        self.assertGreaterEqual(took, 3.0)
        self.assertLess(took, 8.0)
        self.assertIsNotNone(signin.read_record_text(self.session))
        self.assertEqual(self.service.requests({"path": "/api/auth/logout"}), [])

    def test_both_switches_give_the_state_only(self):
        self.store_valid_record()
        for args in (("--tolva-signout", "--tolva-signin-state"), ("--tolva-signin-state", "x", "--tolva-signout")):
            self.assertEqual(self.cli(*args)[:3], (0, "shared sign-in: signed in\n", ""))
        self.assertIsNotNone(signin.read_record_text(self.session))
        self.assertEqual(self.service.requests({"path": "/api/auth/logout"}), [])

    def test_capitalised_or_valued_switch_starts_the_windowed_shell(self):
        self.store_valid_record()
        self.service.route("/app/duomir", pages.probe_page("panel"))
        for args in (("--TOLVA-SIGNOUT",), ("--tolva-signout=1",)):
            with self.subTest(args=args):
                shell = self.start_shell(*args, env={"TOLVA_SHARED_SIGNIN": "0"})
                self.main_window(shell)
                self.expect_report({"tag": "panel"}, timeout=60, count=len(self.shells))
                self.assertIn("[tolva-signin] start: off\n", shell.stderr())
                shell.stop()
        self.assertIsNotNone(signin.read_record_text(self.session))
