"""The framework's own window, web-view and path commands, called by the
main window's page through the page API and checked against what the X
server and the session say."""

import json

from harness import case, pages

IDENTIFIER = "io.tolva.desktop.duomir"

# call(command, args) -> {ok, value}: one page API call, settled.
# waitFor(command, args, wanted, ms) -> {ok, value, reached}: repeats the call
# until its value is `wanted` (compared as JSON) or `ms` have passed.
CALLS_JS = r"""
window.__fw = (function () {
  var call = function (command, args) {
    var host = window.__TOLVA_HOST__;
    if (!host) return Promise.resolve({ok: false, value: 'no page API'});
    return host.invoke(command, args || {}).then(
      function (v) { return {ok: true, value: v === undefined ? null : v}; },
      function (e) { return {ok: false, value: (e instanceof Error) ? String(e) : e}; });
  };
  var pause = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  var waitFor = async function (command, args, wanted, ms) {
    var deadline = Date.now() + ms;
    while (true) {
      var r = await call(command, args);
      r.reached = r.ok && JSON.stringify(r.value) === JSON.stringify(wanted);
      if (r.reached || Date.now() >= deadline) return r;
      await pause(100);
    }
  };
  return {call: call, waitFor: waitFor, pause: pause};
})();
"""

QUERIES_JS = r"""
(async function () {
  var call = __fw.call, r = {};
  r.max_first = await __fw.waitFor('plugin:window|is_maximized', {}, true, 15000);
  r.title = await call('plugin:window|title');
  r.title_named = await call('plugin:window|title', {label: 'main'});
  r.unknown_label = await call('plugin:window|title', {label: 'nope'});
  r.windows = await call('plugin:window|get_all_windows');
  r.webviews = await call('plugin:webview|get_all_webviews');
  r.visible = await call('plugin:window|is_visible');
  r.decorated = await call('plugin:window|is_decorated');
  r.fullscreen = await call('plugin:window|is_fullscreen');
  r.minimized = await call('plugin:window|is_minimized');
  r.scale = await call('plugin:window|scale_factor');
  r.inner_position = await call('plugin:window|inner_position');
  r.inner_size = await call('plugin:window|inner_size');
  r.outer_size = await call('plugin:window|outer_size');
  r.webview_size = await call('plugin:webview|webview_size');
  r.webview_position = await call('plugin:webview|webview_position');
  r.monitors = await call('plugin:window|available_monitors');
  r.current_monitor = await call('plugin:window|current_monitor');
  r.from_point = await call('plugin:window|monitor_from_point', {x: 10, y: 10});
  r.off_screen = await call('plugin:window|monitor_from_point', {x: -10, y: -10});
  r.cursor = await call('plugin:window|cursor_position');
  r.theme = await call('plugin:window|theme');
  r.activity = await call('plugin:window|activity_name');
  r.join = await call('plugin:path|join', {paths: ['a', 'b/../c']});
  r.app_data = await call('plugin:path|resolve_directory', {directory: 'app-data', path: 'x.db'});
  r.runtime = await call('plugin:path|resolve_directory', {directory: 'runtime'});
  r.page_width = window.innerWidth;
  r.page_height = window.innerHeight;
  __e2e.report({tag: 'queries', results: r});
})();
"""

TOGGLE_JS = r"""
(async function () {
  var r = {};
  r.before = await __fw.waitFor('plugin:window|is_maximized', {}, true, 15000);
  r.toggle = await __fw.call('plugin:window|internal_toggle_maximize');
  r.after = await __fw.waitFor('plugin:window|is_maximized', {}, false, 15000);
  r.restored_size = await __fw.call('plugin:window|outer_size');
  __e2e.report({tag: 'toggled', results: r});
  // the test looks at the X window, then serves /again for the second toggle
  while (true) {
    var go = await fetch('/again', {cache: 'no-store'}).then(function (x) { return x.ok; }, function () { return false; });
    if (go) break;
    await __fw.pause(200);
  }
  r.toggle_again = await __fw.call('plugin:window|internal_toggle_maximize');
  r.again = await __fw.waitFor('plugin:window|is_maximized', {}, true, 15000);
  __e2e.report({tag: 'toggled-again', results: r});
})();
"""

# The inspector opens docked in the window, which shrinks the page's viewport.
DEVTOOLS_JS = r"""
(async function () {
  var r = {height_closed: window.innerHeight};
  var heightChange = async function (from) {
    var deadline = Date.now() + 15000;
    while (window.innerHeight === from && Date.now() < deadline) await __fw.pause(100);
    return window.innerHeight;
  };
  r.open = await __fw.call('plugin:webview|internal_toggle_devtools');
  r.height_open = await heightChange(r.height_closed);
  r.close = await __fw.call('plugin:webview|internal_toggle_devtools');
  r.height_closed_again = await heightChange(r.height_open);
  __e2e.report({tag: 'devtools', results: r});
})();
"""


def commands_page(tag, script):
    return pages.page(head="<script>%s</script>\n<script>%s</script>" % (CALLS_JS, script),
                      body="<h1>%s</h1>" % tag, title=tag)


class FrameworkCommandsTest(case.ShellCase):

    def assert_ok(self, result, what):
        self.assertTrue(result["ok"], "%s failed: %r" % (what, result["value"]))
        return result["value"]

    def assert_refused(self, result, what, mentioned):
        self.assertFalse(result["ok"], "%s answered %r" % (what, result["value"]))
        self.assertIn(mentioned, json.dumps(result["value"]))

    def test_queries_describe_the_main_window_and_the_screen(self):
        self.service.route("/app/duomir", commands_page("queries", QUERIES_JS))
        shell = self.start_shell()
        window = self.main_window(shell)
        r = self.expect_report({"tag": "queries"}, timeout=60)["results"]

        self.assertTrue(r["max_first"]["reached"], "is_maximized: %r" % r["max_first"])
        self.assertEqual(self.assert_ok(r["title"], "title"), "Orvessa")
        self.assertEqual(self.assert_ok(r["title_named"], "title of main"), "Orvessa")
        self.assert_refused(r["unknown_label"], "title of 'nope'", "no window labelled 'nope'")
        self.assertEqual(self.assert_ok(r["windows"], "get_all_windows"), ["main"])
        self.assertEqual(self.assert_ok(r["webviews"], "get_all_webviews"),
                         [{"label": "main", "window_label": "main"}])
        self.assertIs(self.assert_ok(r["visible"], "is_visible"), True)
        self.assertIs(self.assert_ok(r["decorated"], "is_decorated"), True)
        self.assertIs(self.assert_ok(r["fullscreen"], "is_fullscreen"), False)
        self.assertIs(self.assert_ok(r["minimized"], "is_minimized"), False)
        self.assertEqual(self.assert_ok(r["scale"], "scale_factor"), 1)

        # Xvfb's one screen, at scale 1: physical pixels are X pixels
        screen_w, screen_h = self.display.size
        monitors = self.assert_ok(r["monitors"], "available_monitors")
        self.assertEqual(len(monitors), 1, monitors)
        self.assertEqual(monitors[0]["size"], {"width": screen_w, "height": screen_h})
        self.assertEqual(monitors[0]["position"], {"x": 0, "y": 0})
        self.assertEqual(monitors[0]["scale_factor"], 1)
        self.assertEqual(self.assert_ok(r["current_monitor"], "current_monitor"), monitors[0])
        self.assertEqual(self.assert_ok(r["from_point"], "monitor_from_point"), monitors[0])
        self.assertIsNone(self.assert_ok(r["off_screen"], "monitor_from_point off screen"))

        x, y, w, h = window.geometry()
        self.assertEqual(self.assert_ok(r["inner_size"], "inner_size"), {"width": w, "height": h})
        self.assertEqual(self.assert_ok(r["inner_position"], "inner_position"), {"x": x, "y": y})
        self.assertEqual(self.assert_ok(r["webview_size"], "webview_size"), {"width": w, "height": h})
        self.assertEqual(self.assert_ok(r["webview_position"], "webview_position"), {"x": 0, "y": 0})
        self.assertEqual((r["page_width"], r["page_height"]), (w, h))
        outer = self.assert_ok(r["outer_size"], "outer_size")
        self.assertGreaterEqual(outer["height"], h, "the frame holds the content")
        self.assertLessEqual(outer["width"], screen_w)

        cursor = self.assert_ok(r["cursor"], "cursor_position")
        self.assertEqual(sorted(cursor), ["x", "y"])
        self.assertIn(self.assert_ok(r["theme"], "theme"), ("light", "dark"))
        self.assert_refused(r["activity"], "activity_name", "not available on this platform")

        self.assertEqual(self.assert_ok(r["join"], "path join"), "a/c")
        self.assertEqual(self.assert_ok(r["app_data"], "resolve_directory app-data"),
                         "%s/%s/x.db" % (self.session.dirs["XDG_DATA_HOME"], IDENTIFIER))
        self.assertEqual(self.assert_ok(r["runtime"], "resolve_directory runtime"),
                         self.session.dirs["XDG_RUNTIME_DIR"])

    def test_internal_toggle_maximize_restores_and_maximises_again(self):
        self.service.route("/app/duomir", commands_page("toggle", TOGGLE_JS))
        shell = self.start_shell()
        window = self.main_window(shell)
        r = self.expect_report({"tag": "toggled"}, timeout=60)["results"]
        self.assertTrue(r["before"]["reached"], "is_maximized before: %r" % r["before"])
        self.assertIsNone(self.assert_ok(r["toggle"], "internal_toggle_maximize"))
        self.assertTrue(r["after"]["reached"], "is_maximized after the toggle: %r" % r["after"])
        self.assertTrue(self.wait_until(lambda: not window.maximized, timeout=10),
                        "_NET_WM_STATE is still %s" % sorted(window.state))
        self.assert_ok(r["restored_size"], "outer_size after the toggle")

        self.service.route("/again", "go")
        r = self.expect_report({"tag": "toggled-again"}, timeout=30)["results"]
        self.assertIsNone(self.assert_ok(r["toggle_again"], "second internal_toggle_maximize"))
        self.assertTrue(r["again"]["reached"], "is_maximized after the second toggle: %r" % r["again"])
        self.assertTrue(self.wait_until(lambda: window.maximized, timeout=10),
                        "_NET_WM_STATE is %s" % sorted(window.state))


    def test_internal_toggle_devtools_opens_and_closes_the_inspector(self):
        self.service.route("/app/duomir", commands_page("devtools", DEVTOOLS_JS))
        shell = self.start_shell()
        self.main_window(shell)
        r = self.expect_report({"tag": "devtools"}, timeout=60)["results"]
        self.assertIsNone(self.assert_ok(r["open"], "opening toggle"))
        self.assertIsNone(self.assert_ok(r["close"], "closing toggle"))
        self.assertLess(r["height_open"], r["height_closed"], "no inspector docked in the window")
        self.assertEqual(r["height_closed_again"], r["height_closed"], "the inspector stayed open")
