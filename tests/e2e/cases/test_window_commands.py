"""The window commands in the real engine and window manager: a panel page
opens further windows on the panel's host and brings them forward, and a
page sizes, maximises, frames, fronts and closes its own window, each step
checked against what the X server says."""

import time

from harness import case
from harness.case import DEFAULT_START
from harness.remote import Remote, remote_page

HOST = case.SERVICE_HOST
# Started elsewhere than the built-in address, so that a new window's
# __TL_PANEL_URL shows which of the two it was given.
START = "https://%s/app/duomir?standalone=1&from=test" % HOST
DEFAULT_TITLE = "\u062a\u0648\u0644\u0648\u0627"
UNKNOWN_OP = "tolva_window_ctl: unknown op"
FOREIGN = "tolva_open_window: foreign host refused"


class WindowCommandCase(case.ShellCase):
    service_options = {"tls_ports": (443, 4443)}

    def setUp(self):
        super().setUp()
        self.remote = Remote(self)
        # Every page is a remote page; its tag is its path and query.
        for path in ("/app/duomir", "/game", "/plain"):
            self.service.route(path, lambda req: self.remote_page_for(req))

    def remote_page_for(self, req):
        return remote_page(req.path if req.path == "/app/duomir" else req.target)

    def start(self):
        """Starts the shell on START; returns (shell, its main window)."""
        shell = self.start_shell(START)
        main = self.main_window(shell)
        probe = self.remote.probe("/app/duomir")
        self.assertEqual(probe["panel_url"], START)
        return shell, main

    def ok(self, tag, command, args=None):
        outcome, value = self.remote.call_one(tag, command, args)
        self.assertEqual((outcome, value), ("resolved", None), "%s %r in %s" % (command, args, tag))

    def other_window(self, shell, main, timeout=20):
        found = self.wait_until(lambda: [w for w in self.windows_of(shell) if w.id != main.id],
                                timeout=timeout)
        self.assertTrue(found, "no second window of the shell")
        self.assertEqual(len(found), 1, "more than one new window: %r" % found)
        return found[0]

    def assert_active(self, window, what):
        def is_active():
            active = self.display.active_window()
            return active is not None and active.id == window.id

        self.assertTrue(self.wait_until(is_active, timeout=10), "%s: the active window is %r, not %r"
                        % (what, self.display.active_window(), window))

    def wait_state(self, window, wanted, unwanted=(), timeout=10):
        ok = self.wait_until(lambda: set(wanted) <= window.state
                             and not set(unwanted) & window.state, timeout=timeout)
        self.assertTrue(ok, "_NET_WM_STATE is %s; wanted %s without %s"
                        % (sorted(window.state), sorted(wanted), sorted(unwanted)))

    def wait_size(self, window, width, height, timeout=10):
        got = self.wait_until(lambda: window.geometry()[2:] == (width, height), timeout=timeout)
        self.assertTrue(got, "inner size %r, wanted %r" % (window.geometry()[2:], (width, height)))

    def assert_centred(self, window, timeout=10):
        ax, ay, aw, ah = self.display.work_area()

        def off_centre():
            x, y, w, h = window.outer_geometry()
            return abs((x + w / 2) - (ax + aw / 2)), abs((y + h / 2) - (ay + ah / 2))

        got = self.wait_until(lambda: max(off_centre()) <= 1, timeout=timeout)
        self.assertTrue(got, "window %r with frame %r is off the work area's centre %r by %r"
                        % (window.outer_geometry(), window.frame_extents(),
                           (ax, ay, aw, ah), off_centre()))


MAXIMIZED = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
FULLSCREEN = ("_NET_WM_STATE_FULLSCREEN",)


class OpenWindowTest(WindowCommandCase):

    def test_new_window_gets_the_built_in_address_and_a_second_call_brings_it_forward(self):
        shell, main = self.start()
        self.ok("/app/duomir", "tolva_open_window",
                {"url": "https://%s/game?n=1" % HOST, "label": "tolva-battle-1",
                 "width": 700, "height": 500, "title": "Game"})
        game_probe = self.remote.probe("/game?n=1")
        self.assertTrue(game_probe["top"])
        self.assertEqual(game_probe["panel_url"], DEFAULT_START,
                         "__TL_PANEL_URL is the built-in address, not the start address")
        self.assertFalse(game_probe["has_boot_lang"])
        self.assertTrue(game_probe["desktop"], "the page script runs in the new window")
        game = self.other_window(shell, main)
        self.assertEqual(game.title, "Game")
        self.wait_size(game, 700, 500)
        self.assertFalse(game.maximized)
        self.assert_active(game, "after opening")
        self.screenshot("opened")

        self.ok("/app/duomir", "tolva_window_ctl", {"op": "front"})
        self.assert_active(main, "after the panel's front")

        # The same label again: the window comes forward and keeps its page,
        # title and size.
        self.ok("/app/duomir", "tolva_open_window",
                {"url": "https://%s/game?n=2" % HOST, "label": "tolva-battle-1",
                 "width": 900, "height": 700, "title": "Other"})
        self.assert_active(game, "after the second open")
        time.sleep(1)
        self.assertEqual([w.id for w in self.windows_of(shell) if w.id != main.id], [game.id])
        self.assertEqual(game.title, "Game")
        self.assertEqual(game.geometry()[2:], (700, 500))
        self.assertEqual(self.service.requests({"target": "/game?n=2"}), [])

        # The main window is one of the windows a label finds.
        self.ok("/game?n=1", "tolva_open_window", {"url": "https://%s/x" % HOST, "label": "main"})
        self.assert_active(main, "after opening the label main")
        self.assertEqual(len(self.windows_of(shell)), 2)

    def test_defaults_and_refusals(self):
        shell, main = self.start()
        refused = self.remote.call("/app/duomir", [
            ("tolva_open_window", {"url": "http://%s/plain?http" % HOST}),
            ("tolva_open_window", {"url": "https://foreign.example/plain?foreign"}),
            ("tolva_open_window", {"url": "https://play.tolva.io/plain?play"}),
            ("tolva_open_window", {"url": "no address"}),
            ("tolva_window_ctl", {"op": "Size"}),
            ("tolva_window_ctl", {"op": ""}),
        ])
        self.assertEqual([r[1:] for r in refused], [
            ("rejected", FOREIGN), ("rejected", FOREIGN), ("rejected", FOREIGN),
            ("rejected", "tolva_open_window: bad address"),
            ("rejected", UNKNOWN_OP), ("rejected", UNKNOWN_OP)])

        # No usable label: "tolva-game", which the access rules do not admit.
        self.ok("/app/duomir", "tolva_open_window",
                {"url": "https://%s:4443/plain?default" % HOST, "label": "!!!",
                 "width": 100, "height": 400})
        probe = self.remote.probe("/plain?default")
        self.assertEqual(probe["panel_url"], DEFAULT_START)
        window = self.other_window(shell, main)
        self.assertEqual(window.title, DEFAULT_TITLE)
        self.wait_size(window, 480, 400)
        self.assertEqual(self.remote.call_one("/plain?default", "tolva_app_ready"),
                         ("rejected", "Command tolva_app_ready not allowed by ACL"))
        self.assertEqual(self.service.requests(lambda r: "?http" in r.target or "?foreign" in r.target
                                               or "?play" in r.target), [])
        self.assertTrue(main.maximized, "the refused ops left the main window alone")


class WindowCtlTest(WindowCommandCase):

    def open_game(self):
        shell, main = self.start()
        self.ok("/app/duomir", "tolva_open_window",
                {"url": "https://%s/game?ctl" % HOST, "label": "tolva-battle-1",
                 "width": 700, "height": 500})
        self.remote.probe("/game?ctl")
        game = self.other_window(shell, main)
        self.wait_size(game, 700, 500)
        return shell, main, game

    def test_size_maximize_fullscreen_and_back(self):
        shell, main, game = self.open_game()
        tag = "/game?ctl"

        self.ok(tag, "tolva_window_ctl", {"op": "size", "width": 100, "height": 100})
        self.wait_size(game, 320, 240)
        self.assert_centred(game)

        self.ok(tag, "tolva_window_ctl", {"op": "size", "width": 900, "height": 600})
        self.wait_size(game, 900, 600)
        self.assert_centred(game)
        self.screenshot("sized")

        self.ok(tag, "tolva_window_ctl", {"op": "maximize"})
        self.wait_state(game, MAXIMIZED)
        self.ok(tag, "tolva_window_ctl", {"op": "maximize"})
        time.sleep(1)
        self.wait_state(game, MAXIMIZED, timeout=0)  # not a toggle

        self.ok(tag, "tolva_window_ctl", {"op": "fullscreen"})
        self.wait_state(game, FULLSCREEN)
        self.wait_until(lambda: game.geometry() == (0, 0) + self.display.size, timeout=10)
        self.assertEqual(game.geometry(), (0, 0) + self.display.size)
        for op in ("fullscreen", "maximize"):
            self.ok(tag, "tolva_window_ctl", {"op": op})
        time.sleep(1)
        self.wait_state(game, FULLSCREEN, timeout=0)  # neither undoes full screen
        self.screenshot("fullscreen")

        # Only size leaves full screen and unmaximises.
        self.ok(tag, "tolva_window_ctl", {"op": "size", "width": 640, "height": 480})
        self.wait_state(game, (), unwanted=FULLSCREEN + MAXIMIZED)
        self.wait_size(game, 640, 480)
        self.assert_centred(game)

    def test_the_maximised_main_window_is_restored_by_size(self):
        shell, main = self.start()
        self.wait_state(main, MAXIMIZED)
        self.ok("/app/duomir", "tolva_window_ctl", {"op": "size", "width": 900, "height": 600})
        self.wait_state(main, (), unwanted=MAXIMIZED)
        self.wait_size(main, 900, 600)
        self.assert_centred(main)
        # The main window's minimum size holds.
        self.ok("/app/duomir", "tolva_window_ctl", {"op": "size", "width": 100, "height": 100})
        self.wait_size(main, 480, 360)
        self.assert_centred(main)

    def test_frameless_framed_front_and_close(self):
        shell, main, game = self.open_game()
        tag = "/game?ctl"
        framed = self.wait_until(lambda: game.frame_extents() and any(game.frame_extents())
                                 and game.frame_extents(), timeout=10)
        self.assertTrue(framed, "openbox gave the window no frame: %r" % (game.frame_extents(),))

        self.ok(tag, "tolva_window_ctl", {"op": "frameless"})
        self.assertTrue(self.wait_until(lambda: game.frame_extents() == (0, 0, 0, 0), timeout=10),
                        "frame still %r" % (game.frame_extents(),))
        self.screenshot("frameless")
        self.ok(tag, "tolva_window_ctl", {"op": "framed"})
        self.assertTrue(self.wait_until(lambda: game.frame_extents() == framed, timeout=10),
                        "frame %r, wanted %r" % (game.frame_extents(), framed))

        self.ok("/app/duomir", "tolva_window_ctl", {"op": "front"})
        self.assert_active(main, "after the panel's front")
        self.ok(tag, "tolva_window_ctl", {"op": "front"})
        self.assert_active(game, "after the game's front")

        # The page may go before it hears the answer.
        self.remote.send(tag, [("tolva_window_ctl", {"op": "close"})])
        gone = self.wait_until(lambda: game.id not in [w.id for w in self.windows_of(shell)],
                               timeout=10)
        self.assertTrue(gone, "the window is still there")
        time.sleep(1)
        self.assertTrue(shell.running(), "closing a second window ended the shell")
        self.assertEqual([w.id for w in self.windows_of(shell)], [main.id])
        self.assertEqual(self.remote.call_one("/app/duomir", "plugin:window|get_all_windows"),
                         ("resolved", ["main"]))
