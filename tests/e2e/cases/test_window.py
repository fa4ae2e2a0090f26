"""The main window: which address it opens, what the page is told about it,
its title, and that it comes up maximised."""

import time

from harness import case, pages
from harness.case import DEFAULT_START, DEFAULT_START_TARGET
from harness.shell import process_environ, process_name

NBSP = "\u00a0"


class StartAddressTest(case.ShellCase):
    """The start address: the built-in one, or START_URL when it is an https
    URL on app.tolva.io, passed to the page exactly as typed."""

    service_options = {"tls_ports": (443, 4443)}

    def setUp(self):
        super().setUp()
        self.service.route("/app/duomir", pages.probe_page("panel"), host="app.tolva.io")
        self.service.route("/other/place", pages.probe_page("panel"), host="app.tolva.io")
        # what a wrongly accepted START_URL on another host would load
        for host in ("play.tolva.io", "evil.tolva.io", "app.tolva.io.foreign.example"):
            self.service.route("/app/duomir", pages.probe_page("wrong-host"), host=host)

    def open(self, *args, what="the start page"):
        """Starts the shell and returns (shell, report of the panel page)."""
        shell = self.start_shell(*args)
        rep = self.expect_report({"tag": "panel"}, timeout=45, what=what)
        return shell, rep

    def test_default_start_address(self):
        _, rep = self.open()
        reqs = self.service.requests({"path": "/app/duomir"})
        self.assertEqual([(r.method, r.host, r.port, r.target) for r in reqs[:1]],
                         [("GET", "app.tolva.io", 443, DEFAULT_START_TARGET)])
        self.assertEqual(rep["href"], DEFAULT_START)
        self.assertTrue(rep["top"])
        self.assertEqual(rep["panel_url_type"], "string")
        self.assertEqual(rep["panel_url"], DEFAULT_START)
        self.assertEqual(rep["boot_lang_type"], "string")
        self.assertEqual(rep["boot_lang"], "")

    def _expect_kept(self, arg, path, port=443):
        _, rep = self.open(arg, what="for START_URL %r" % arg)
        self.assertEqual(rep["panel_url"], arg, "__TL_PANEL_URL must be START_URL as typed")
        self.assertEqual(rep["boot_lang"], "")
        req = self.service.requests({"path": path})[0]
        self.assertEqual((req.host, req.port), ("app.tolva.io", port))
        self.assertEqual(self.service.requests({"target": DEFAULT_START_TARGET}), [],
                         "the built-in address must not be loaded")
        return req

    def test_start_url_with_quote_and_backslash_reaches_the_page_as_typed(self):
        arg = 'https://app.tolva.io/app/duomir?x="a\\b'
        self._expect_kept(arg, "/app/duomir")

    def test_start_url_with_no_break_space_reaches_the_page_as_typed(self):
        arg = "https://app.tolva.io/app/duomir?n=a" + NBSP + "b&sv=1"
        req = self._expect_kept(arg, "/app/duomir")
        self.assertEqual(req.query, "n=a%C2%A0b&sv=1")

    def test_start_url_with_other_path_and_port_is_kept(self):
        arg = "https://app.tolva.io:4443/other/place?standalone=1&k=%22v%22"
        req = self._expect_kept(arg, "/other/place", port=4443)
        self.assertEqual(req.target, "/other/place?standalone=1&k=%22v%22")

    def test_other_start_urls_fall_back_to_the_built_in_address(self):
        for arg in ("http://app.tolva.io/app/duomir?plain=1",
                    "https://play.tolva.io/app/duomir?standalone=1",
                    "https://evil.tolva.io/app/duomir?standalone=1",
                    "https://app.tolva.io.foreign.example/app/duomir",
                    "app.tolva.io/app/duomir?noscheme=1",
                    "not a url"):
            with self.subTest(arg=arg):
                before = len(self.service.reports({"tag": "panel"}))
                shell = self.start_shell(arg)
                rep = self.expect_report({"tag": "panel"}, timeout=45, count=before + 1,
                                         what="for START_URL %r" % arg)
                self.assertEqual(rep["panel_url"], DEFAULT_START)
                self.assertEqual(rep["href"], DEFAULT_START)
                self.assertEqual(self.service.reports({"tag": "wrong-host"}), [])
                self.assertEqual([r.target for r in self.service.requests(
                    lambda r: r.host != "app.tolva.io" or r.port != 443)], [])
                shell.stop()


class MainWindowTest(case.ShellCase):
    """One maximised window titled after the UI language."""

    def setUp(self):
        super().setUp()
        self.service.route("/app/duomir", pages.probe_page("panel", body="<h1>panel</h1>"))

    def test_one_maximised_window_titled_orvessa(self):
        shell = self.start_shell()
        window = self.main_window(shell)
        self.assertTrue(self.wait_until(lambda: window.maximized, timeout=10),
                        "_NET_WM_STATE is %s" % sorted(window.state))
        self.expect_report({"tag": "panel"}, timeout=45)
        time.sleep(1)  # the page's own <title> has been seen by now
        self.assertEqual(window.title, "Orvessa")
        self.assertEqual(window.wm_name, "Orvessa")
        self.assertEqual(len(self.windows_of(shell)), 1, "exactly one window")
        x, y, w, h = window.geometry()
        sw, sh = self.display.size
        self.assertGreaterEqual(w, sw * 0.95, "maximised width")
        self.assertGreaterEqual(h, sh * 0.85, "maximised height")
        self.screenshot("window")

    def test_title_follows_the_ui_language(self):
        cases = [
            ({"LANGUAGE": "fa_IR"}, "Sorvin"),
            ({"LANGUAGE": "fa"}, "Sorvin"),
            ({"LANG": "fa_IR.UTF-8"}, "Sorvin"),
            ({"LC_ALL": "fa_IR.UTF-8", "LANG": "en_US.UTF-8"}, "Sorvin"),
            ({"LC_MESSAGES": "fa_IR.UTF-8", "LANG": "en_US.UTF-8"}, "Sorvin"),
            ({"LANGUAGE": "en_US", "LANG": "fa_IR.UTF-8"}, "Orvessa"),
            ({"LC_ALL": "de_DE.UTF-8", "LANG": "fa_IR.UTF-8"}, "Orvessa"),
            ({"LANG": "en_US.UTF-8"}, "Orvessa"),
        ]
        for env, title in cases:
            with self.subTest(env=env):
                shell = self.start_shell(env=env)
                window = self.main_window(shell)
                got = self.wait_until(lambda: window.title == title and window, timeout=10)
                self.assertTrue(got, "title %r, expected %r" % (window.title, title))
                self.assertTrue(self.wait_until(lambda: window.maximized, timeout=10))
                if title == "Sorvin" and env.get("LANGUAGE") == "fa_IR":
                    self.screenshot("window-fa")
                shell.stop()


class StartupEnvironmentTest(case.ShellCase):
    """The shell turns off the DMA-BUF renderer and compositing mode for its
    web processes unless the user chose otherwise."""

    def setUp(self):
        super().setUp()
        self.service.route("/app/duomir", pages.probe_page("panel"))

    def web_process_environments(self, shell):
        self.expect_report({"tag": "panel"}, timeout=45)
        procs = [p for p in shell.descendants()
                 if process_name(p).startswith("WebKit")]
        self.assertTrue(procs, "no WebKit helper processes below the shell")
        envs = []
        for pid in procs:
            try:
                envs.append(process_environ(pid))
            except OSError:
                pass
        return envs

    def test_webkit_renderer_switches_default_to_on(self):
        shell = self.start_shell(unset=("WEBKIT_DISABLE_DMABUF_RENDERER",
                                        "WEBKIT_DISABLE_COMPOSITING_MODE"))
        for env in self.web_process_environments(shell):
            self.assertEqual(env.get("WEBKIT_DISABLE_DMABUF_RENDERER"), "1")
            self.assertEqual(env.get("WEBKIT_DISABLE_COMPOSITING_MODE"), "1")

    def test_webkit_renderer_switches_set_by_the_user_are_kept(self):
        shell = self.start_shell(env={"WEBKIT_DISABLE_DMABUF_RENDERER": "0",
                                      "WEBKIT_DISABLE_COMPOSITING_MODE": "0"})
        for env in self.web_process_environments(shell):
            self.assertEqual(env.get("WEBKIT_DISABLE_DMABUF_RENDERER"), "0")
            self.assertEqual(env.get("WEBKIT_DISABLE_COMPOSITING_MODE"), "0")
