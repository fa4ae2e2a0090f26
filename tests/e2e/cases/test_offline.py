"""The offline page: when the main window cannot reach the service it shows
the offline page, which retries the start address every 10 seconds.

The offline page is loaded from a string and cannot report, so these cases
read it through WebKit's remote inspector (harness/inspector.py), keep a
screenshot of it, and watch the test service for the retry."""

import re
import time

from harness import case, pages
from harness.case import DEFAULT_START, DEFAULT_START_TARGET
from harness.display import region_colours
from harness.inspector import InspectorError
from harness.service import Response, Service

ENGLISH = ("The Tolva server cannot be reached. Check the internet connection"
           " \u2014 we retry every 10 seconds.")
RETRY_BUTTON = "\u062f\u0648\u0628\u0627\u0631\u0647 \u0628\u06a9\u0648\u0634 \u00b7 Retry"
ERROR_LINE = "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error %d"
PERSIAN = re.compile("[\u0600-\u06ff]{3,}")

READ_PAGE = """(function () {
  return {
    href: location.href,
    text: document.body ? document.body.innerText : '',
    buttons: Array.prototype.map.call(document.querySelectorAll('button'),
                                      function (b) { return b.textContent.trim(); }),
    dir: document.documentElement.dir || getComputedStyle(document.body).direction
  };
})()"""


def _norm(text):
    return re.sub(r"\s+", " ", text or "").strip()


class OfflineCase(case.ShellCase):
    service_autostart = False

    def setUp(self):
        super().setUp()
        self.service.route("/app/duomir", pages.probe_page("panel", body="<h1>panel</h1>"))

    def read_offline_page(self, shell, timeout=30):
        """The offline page as the inspector reads it, once it is shown."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            if not shell.running():
                self.fail("the shell exited (status %s)" % shell.process.returncode)
            try:
                page = shell.inspector.evaluate(READ_PAGE, timeout=5)
            except (InspectorError, OSError) as e:
                last = e
                page = None
            if page and ENGLISH in _norm(page["text"]):
                return page
            last = page or last
            time.sleep(0.5)
        self.fail("no offline page within %d s; last seen: %r" % (timeout, last))

    def assert_offline_page(self, page, error=None):
        text = _norm(page["text"])
        self.assertIn(ENGLISH, text)
        self.assertTrue(PERSIAN.search(text.replace(RETRY_BUTTON, "")),
                        "no Persian text besides the button: %r" % text)
        self.assertIn(RETRY_BUTTON, [_norm(b) for b in page["buttons"]])
        if error is not None:
            self.assertIn(ERROR_LINE % error, text)
        else:
            self.assertRegex(text, r"error \d+")

    def assert_screen_shows_something(self, window):
        x, y, w, h = window.geometry()
        colours = self.display_colours((x, y, w, h))
        self.assertGreater(colours, 2, "the window shows a blank area")

    def display_colours(self, box):
        return region_colours(self.display.pixels(), box)


class ConnectionRefusedTest(OfflineCase):

    def test_offline_page_then_retry_loads_the_start_address(self):
        shell = self.start_shell(inspector=True)
        window = self.main_window(shell)
        page = self.read_offline_page(shell)
        shown = time.monotonic()
        self.assert_offline_page(page, error=12)
        self.screenshot("offline")
        self.assert_screen_shows_something(window)
        self.assertEqual(window.title, "Orvessa")
        self.assertTrue(window.maximized, sorted(window.state))
        self.service.start()
        req = self.expect_request({"path": "/app/duomir"}, timeout=25,
                                  what="retrying the start address")
        self.assertEqual((req.host, req.target), ("app.tolva.io", DEFAULT_START_TARGET))
        since_start = req.time - shell.started
        self.assertGreaterEqual(since_start, 8, "retried after %.1f s, not every 10 s"
                                % since_start)
        self.assertLessEqual(req.time - shown, 15, "retry %.1f s after the offline page"
                             % (req.time - shown))
        rep = self.expect_report({"tag": "panel"}, timeout=20)
        self.assertEqual(rep["href"], DEFAULT_START)
        self.assertEqual(rep["panel_url"], DEFAULT_START)
        self.screenshot("after-retry")
        time.sleep(11)
        self.assertEqual(len(self.service.requests({"path": "/app/duomir"})), 1,
                         "the loaded page is left alone")

    def test_retry_goes_on_every_ten_seconds(self):
        start = "https://app.tolva.io/app/duomir?standalone=1&retry=1"
        shell = self.start_shell(start, inspector=True)
        self.main_window(shell)
        self.read_offline_page(shell)
        shown = time.monotonic()
        # two retries fail (nothing listens); the third one gets through
        time.sleep(max(0.0, shown + 22 - time.monotonic()))
        self.assertTrue(shell.running())
        page = self.read_offline_page(shell, timeout=5)
        self.assert_offline_page(page, error=12)
        self.service.start()
        up = time.monotonic()
        req = self.expect_request({"path": "/app/duomir"}, timeout=20,
                                  what="a later retry")
        self.assertEqual(req.target, "/app/duomir?standalone=1&retry=1")
        self.assertLessEqual(req.time - up, 12)
        rep = self.expect_report({"tag": "panel"}, timeout=20)
        self.assertEqual(rep["panel_url"], start)

    def test_retry_button_retries_now(self):
        shell = self.start_shell(inspector=True)
        self.main_window(shell)
        self.read_offline_page(shell)
        self.service.start()
        clicked = time.monotonic()
        shell.inspector.evaluate("document.querySelector('button').click(), true")
        req = self.expect_request({"path": "/app/duomir"}, timeout=20)
        self.assertLess(req.time - clicked, 5, "the button did not retry at once")


class OtherFailuresTest(OfflineCase):

    def test_untrusted_certificate_shows_the_offline_page(self):
        rogue = Service(case.RUN.namespace.pki, cert="rogue")
        rogue.route("/app/duomir", pages.probe_page("rogue-panel"))
        rogue.start()
        self.addCleanup(rogue.stop)
        shell = self.start_shell(inspector=True)
        self.main_window(shell)
        page = self.read_offline_page(shell)
        self.assert_offline_page(page)
        self.screenshot("offline-tls")
        self.assertEqual(rogue.requests(), [], "no request over an untrusted connection")
        self.assertEqual(rogue.reports(), [])
        rogue.stop()
        self.service.start()
        self.expect_report({"tag": "panel"}, timeout=25, what="after the retry")

    def test_unresolvable_name_shows_the_offline_page(self):
        ns = case.RUN.namespace
        ns.override_hosts("127.0.0.1 localhost\n")
        self.addCleanup(ns.restore_hosts)
        self.service.start()
        shell = self.start_shell(inspector=True)
        self.main_window(shell)
        page = self.read_offline_page(shell)
        self.assert_offline_page(page)
        self.screenshot("offline-dns")
        self.assertEqual(self.service.requests(), [])
        ns.restore_hosts()
        self.expect_report({"tag": "panel"}, timeout=25, what="after the retry")


# Follows each link in turn, the way a user's click does, and reports once
# the last has had time to end; the marker shows that the same document is
# still there.
FOLLOW_LINKS_JS = r"""
window.__marker = 'kept-' + Math.random();
var links = %s, i = 0;
var follow = function () {
  if (i === links.length) {
    setTimeout(function () {
      __e2e.report({tag: 'after-links', marker: window.__marker, href: location.href});
    }, 2000);
    return;
  }
  var a = document.createElement('a');
  a.href = links[i++];
  document.body.appendChild(a);
  a.click();
  setTimeout(follow, 1500);
};
window.addEventListener('load', follow);
"""


class DeclinedNavigationTest(OfflineCase):
    """Links the engine does not show in the page (mailto:, tel:, a
    download) leave the panel as it is: nothing failed to reach the
    service, so there is no offline page."""

    def test_links_the_engine_does_not_show_keep_the_panel(self):
        links = ["mailto:someone@tolva.io?subject=hi", "tel:+98211234567",
                 "https://app.tolva.io/files/setup.bin"]
        self.service.route("/app/duomir", pages.page(
            body="<h1>panel</h1>",
            head="<script>%s</script>" % (FOLLOW_LINKS_JS % pages.js_string(links))))
        self.service.route("/files/setup.bin", Response(
            b"\0" * 4096, content_type="application/octet-stream",
            headers={"Content-Disposition": 'attachment; filename="setup.bin"'}))
        self.service.start()
        shell = self.start_shell(inspector=True)
        self.main_window(shell)
        rep = self.expect_report({"tag": "after-links"}, timeout=60)
        self.assertEqual(rep["href"], DEFAULT_START)
        self.expect_request({"path": "/files/setup.bin"}, timeout=5,
                            what="the download link was followed")
        # The document that followed the links is still the one shown.
        seen = shell.inspector.evaluate("location.href + ' ' + window.__marker", timeout=10)
        self.assertEqual(seen, "%s %s" % (DEFAULT_START, rep["marker"]))
        self.assertEqual(len(self.service.requests({"path": "/app/duomir"})), 1,
                         "the panel was not loaded again")
        self.screenshot("after-links")
