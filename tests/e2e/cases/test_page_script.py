"""The page script: what the shell injects into pages (top-level documents
only, at document start) and its launcher scope guard."""

import time

from harness import case, pages

START = "https://app.tolva.io/app/duomir?standalone=1&scope=e2e"
START_TARGET = "/app/duomir?standalone=1&scope=e2e"


def navigate(url, after_ms=150):
    """JavaScript that sends the top window to `url` after a moment (so the
    page's report leaves first)."""
    return "setTimeout(function () { window.top.location.href = %s; }, %d);" % (
        pages.js_string(url), after_ms)


class InjectionTest(case.ShellCase):

    def assert_injected(self, rep, start):
        self.assertTrue(rep["top"])
        self.assertTrue(rep["has_panel_url"], "no window.__TL_PANEL_URL at document start")
        self.assertEqual(rep["panel_url"], start)
        self.assertTrue(rep["has_boot_lang"], "no window.__TL_BOOT_LANG at document start")
        self.assertEqual(rep["boot_lang"], "")
        self.assertTrue(rep["has_scope_target"], "no window.__tlScopeTarget at document start")
        self.assertNotEqual(rep["scope_target_type"], "undefined")
        self.assertTrue(rep["desktop"], "window.__TOLVA_DESKTOP__ is not true")

    def assert_not_injected(self, rep):
        self.assertFalse(rep["top"])
        for key in ("has_panel_url", "has_boot_lang", "has_scope_target", "has_desktop"):
            self.assertFalse(rep[key], "%s in the frame %s" % (key, rep["href"]))

    def test_top_document_gets_the_script_before_its_own_scripts(self):
        # the probe runs in an inline script at the top of <head>: the values
        # must be there already, i.e. injected at document start
        self.service.route("/app/duomir", pages.probe_page("panel"))
        self.start_shell(START)
        rep = self.expect_report({"tag": "panel"}, timeout=45)
        self.assertEqual(rep["ready_state"], "loading")
        self.assert_injected(rep, START)

    def test_frames_get_nothing(self):
        frames = {"foreign": "https://foreign.example/frame",
                  "second-host": "https://play.tolva.io/frame",
                  "same-origin": "https://app.tolva.io/frame"}
        body = "".join('<iframe src="%s?who=%s"></iframe>' % (url, who)
                       for who, url in frames.items())
        self.service.route("/app/duomir", pages.probe_page("panel", body=body))
        self.service.route("/frame", lambda req: pages.probe_page(
            "frame:" + req.query.split("who=", 1)[1]))
        self.start_shell(START)
        self.assert_injected(self.expect_report({"tag": "panel"}, timeout=45), START)
        for who, url in frames.items():
            with self.subTest(frame=who):
                rep = self.expect_report({"tag": "frame:" + who}, timeout=20)
                self.assertTrue(rep["href"].startswith(url), rep["href"])
                self.assert_not_injected(rep)
        foreign = self.service.reports({"tag": "frame:foreign"})[0]
        self.assertEqual(foreign.host, "foreign.example")

    def test_every_top_level_page_gets_the_script(self):
        self.service.route("/app/duomir", pages.probe_page(
            "panel", then=navigate("/app/second?x=1")))
        self.service.route("/app/second", lambda req: pages.probe_page(
            "second", then="" if len(self.service.requests({"path": "/app/second"})) > 1
            else "setTimeout(function () { location.reload(); }, 150);"))
        self.start_shell(START)
        self.assert_injected(self.expect_report({"tag": "panel"}, timeout=45), START)
        second = self.expect_report({"tag": "second"}, timeout=20)
        self.assertEqual(second["href"], "https://app.tolva.io/app/second?x=1")
        self.assert_injected(second, START)
        reloaded = self.expect_report({"tag": "second"}, timeout=20, count=2,
                                      what="after a reload")
        self.assert_injected(reloaded, START)


class ScopeGuardTest(case.ShellCase):
    """A launcher entry path on the start address's origin is sent back to
    the start address, at most 3 times in 15 s."""

    def start_requests(self):
        return self.service.requests({"target": START_TARGET})

    def test_launcher_root_is_sent_back_at_most_three_times(self):
        # the start page always goes to "/"; "/" reports once it has stayed
        self.service.route("/app/duomir", lambda req: pages.probe_page(
            "start", then=navigate("/")))
        self.service.route("/", pages.probe_page("launcher", delay_ms=2500))
        self.start_shell(START)
        stayed = self.expect_report({"tag": "launcher"}, timeout=60,
                                    what="from the launcher page once the guard gave up")
        self.assertTrue(stayed["has_panel_url"], "the launcher page is a top-level page")
        starts = self.start_requests()
        roots = self.service.requests({"path": "/", "host": "app.tolva.io"})
        returns = len(starts) - 1
        self.assertGreaterEqual(returns, 1, "the guard never sent the page back")
        self.assertLessEqual(returns, 3, "the guard sent the page back %d times" % returns)
        self.assertEqual(len(roots), len(starts), "each start page went to / once")
        self.assertLess(starts[-1].time - starts[0].time, 15)
        time.sleep(3)
        self.assertEqual(len(self.start_requests()), len(starts), "the launcher page stays")
        self.assertEqual(len(self.service.reports({"tag": "launcher"})), 1)

    def test_each_launcher_entry_path_is_guarded(self):
        entry = ["/index.html", "/index.htm", "/home"]

        def start(req):
            n = len(self.start_requests())
            if n <= len(entry):
                return pages.probe_page("start", then=navigate(entry[n - 1] + "?from=panel"))
            return pages.probe_page("back")

        self.service.route("/app/duomir", start)
        for path in entry:
            self.service.route(path, pages.probe_page("stayed:" + path, delay_ms=2500))
        self.start_shell(START)
        self.expect_report({"tag": "back"}, timeout=60,
                           what="from the start page after three bounces")
        for path in entry:
            with self.subTest(path=path):
                self.assertEqual(len(self.service.requests({"path": path})), 1)
                self.assertEqual(self.service.reports({"tag": "stayed:" + path}), [])
        self.assertEqual(len(self.start_requests()), 4)
        self.assertEqual([r.target for r in self.start_requests()], [START_TARGET] * 4)

    def test_root_with_query_and_fragment_is_guarded(self):
        self.service.route("/app/duomir", lambda req: pages.probe_page(
            "start", then=navigate("/?utm=launcher#top") if len(self.start_requests()) == 1
            else ""))
        self.service.route("/", pages.probe_page("launcher", delay_ms=2500))
        self.start_shell(START)
        self.expect_report({"tag": "start"}, timeout=60, count=2,
                           what="from the start page after the bounce")
        self.assertEqual([r.target for r in self.service.requests({"path": "/"})],
                         ["/?utm=launcher"])
        self.assertEqual(self.service.reports({"tag": "launcher"}), [])

    def test_other_paths_and_origins_are_not_guarded(self):
        chain = ["/homepage", "/app/", "/index.php", "/home/x",
                 "https://play.tolva.io/"]

        def hop(i):
            def page(req):
                then = navigate(chain[i + 1], 500) if i + 1 < len(chain) else ""
                return pages.probe_page("stayed:%d" % i, then=then, delay_ms=1000)
            return page

        self.service.route("/app/duomir", pages.probe_page("start", then=navigate(chain[0])))
        for i, target in enumerate(chain):
            if target.startswith("https://"):
                self.service.route("/", hop(i), host="play.tolva.io")
            else:
                self.service.route(target, hop(i), host="app.tolva.io")
        self.start_shell(START)
        for i, target in enumerate(chain):
            with self.subTest(target=target):
                self.expect_report({"tag": "stayed:%d" % i}, timeout=30,
                                   what="from %s, which the guard must leave alone" % target)
        self.assertEqual(len(self.start_requests()), 1)

    def test_frames_are_not_guarded(self):
        self.service.route("/app/duomir", pages.probe_page(
            "start", body='<iframe src="/"></iframe><iframe src="/index.html"></iframe>'))
        self.service.route("/", pages.probe_page("frame:/", delay_ms=1500))
        self.service.route("/index.html", pages.probe_page("frame:/index.html", delay_ms=1500))
        self.start_shell(START)
        for tag in ("frame:/", "frame:/index.html"):
            rep = self.expect_report({"tag": tag}, timeout=45)
            self.assertFalse(rep["top"])
        time.sleep(1)
        self.assertEqual(len(self.start_requests()), 1)
        self.assertEqual(len(self.service.reports({"tag": "start"})), 1)

    def test_guard_works_again_after_fifteen_seconds(self):
        # exhaust the guard on "/", let the launcher page stay, and 16 s
        # later land on another entry path: it is sent back again
        def start(req):
            if self.service.reports({"tag": "launcher"}):
                return pages.probe_page("start-again")
            return pages.probe_page("start", then=navigate("/"))

        self.service.route("/app/duomir", start)
        self.service.route("/", pages.probe_page(
            "launcher", delay_ms=2000, then=navigate("/index.html", 16000)))
        self.service.route("/index.html", pages.probe_page("index-stayed", delay_ms=2500))
        self.start_shell(START)
        self.expect_report({"tag": "launcher"}, timeout=60)
        bounced_until = self.start_requests()[-1].time
        again = self.expect_report({"tag": "start-again"}, timeout=40,
                                   what="after landing on /index.html 16 s later")
        self.assertGreater(again.time - bounced_until, 15)
        self.assertEqual(self.service.reports({"tag": "index-stayed"}), [])
