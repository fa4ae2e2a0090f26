"""A private X display: Xvfb on a free display number, openbox on it (so
maximise, focus and _NET_ACTIVE_WINDOW are real), screenshots, and window
state read with xprop.
"""

import os
import re
import subprocess
import time

from . import proc

SCREEN = (1280, 800)


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def props(self, *names):
        """Values of the named properties, as xprop prints them (after
        ' = ' or ': '), or None for a property the window does not have."""
        out = self.display.xprop("-id", "0x%x" % self.id, *names)
        values = dict.fromkeys(names)
        for line in out.splitlines():
            m = re.match(r"^([A-Za-z0-9_]+)(?:\([^)]*\))?(?: = |:\s*)(.*)$", line)
            if m and m.group(1) in values and values[m.group(1)] is None:
                if "not found" in m.group(2) or "no such atom" in m.group(2):
                    continue
                values[m.group(1)] = m.group(2)
        return values

    @property
    def title(self):
        value = self.props("_NET_WM_NAME")["_NET_WM_NAME"]
        if value is None:
            value = self.props("WM_NAME")["WM_NAME"]
        return _xprop_string(value)

    @property
    def wm_name(self):
        return _xprop_string(self.props("WM_NAME")["WM_NAME"])

    @property
    def state(self):
        value = self.props("_NET_WM_STATE")["_NET_WM_STATE"] or ""
        return {s.strip() for s in value.split(",") if s.strip()}

    @property
    def pid(self):
        value = self.props("_NET_WM_PID")["_NET_WM_PID"]
        return int(value) if value and value.strip().isdigit() else None

    @property
    def wm_class(self):
        value = self.props("WM_CLASS")["WM_CLASS"]
        return re.findall(r'"((?:[^"\\]|\\.)*)"', value or "")

    @property
    def maximized(self):
        st = self.state
        return ("_NET_WM_STATE_MAXIMIZED_VERT" in st
                and "_NET_WM_STATE_MAXIMIZED_HORZ" in st)

    def geometry(self):
        """(x, y, width, height) of the window on the root window."""
        out = self.display.run("xwininfo", "-id", "0x%x" % self.id)
        vals = {}
        for key, name in (("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"),
                          ("Width", "w"), ("Height", "h")):
            m = re.search(re.escape(key) + r":\s+(-?\d+)", out)
            vals[name] = int(m.group(1)) if m else None
        return vals["x"], vals["y"], vals["w"], vals["h"]

    def frame_extents(self):
        """(left, right, top, bottom) of the window manager's frame, from
        _NET_FRAME_EXTENTS; None before openbox has set it."""
        numbers = _cardinals(self.props("_NET_FRAME_EXTENTS")["_NET_FRAME_EXTENTS"])
        return tuple(numbers) if len(numbers) == 4 else None

    def outer_geometry(self):
        """(x, y, width, height) of the window with its frame."""
        x, y, w, h = self.geometry()
        left, right, top, bottom = self.frame_extents() or (0, 0, 0, 0)
        return x - left, y - top, w + left + right, h + top + bottom

    def __repr__(self):
        return "<Window 0x%x>" % self.id


def _cardinals(value):
    return [int(n) for n in re.findall(r"-?\d+", value or "")]


def _xprop_string(value):
    if value is None:
        return None
    m = re.match(r'^"(.*)"$', value.strip())
    if not m:
        return value.strip()
    # xprop escapes '"' and '\' with a backslash
    return re.sub(r"\\(.)", r"\1", m.group(1))


class Display:
    """Xvfb + openbox. `name` is the DISPLAY value once started."""

    def __init__(self, folder, size=SCREEN, window_manager=True):
        self.folder = folder
        self.size = size
        self.window_manager = window_manager
        self.name = None
        self._xvfb = None
        self._wm = None
        os.makedirs(folder, exist_ok=True)

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XAUTHORITY", None)
        return env

    def start(self, timeout=20):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.folder, "xvfb.log"), "wb")
        self._xvfb = proc.Process(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % self.size, "-nolisten", "tcp", "-noreset", "-nolock",
             "+extension", "RANDR"],
            stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_fd,), name="Xvfb")
        os.close(write_fd)
        log.close()
        deadline = time.monotonic() + timeout
        number = proc.read_announced_line(
            read_fd, self._xvfb, deadline, lambda: "Xvfb did not start:\n" + self._log("xvfb.log"))
        self.name = ":" + number
        if self.window_manager:
            self._start_wm(deadline)
        return self

    def _start_wm(self, deadline):
        cfg_home = os.path.join(self.folder, "wm-config")
        os.makedirs(cfg_home, exist_ok=True)
        log = open(os.path.join(self.folder, "openbox.log"), "wb")
        env = self.env()
        env["XDG_CONFIG_HOME"] = cfg_home
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self._wm = proc.Process(["openbox", "--sm-disable"], env=env, stdout=log,
                                stderr=subprocess.STDOUT, name="openbox")
        log.close()
        # openbox is ready once it owns the root window's supporting-WM check
        while time.monotonic() < deadline:
            if self._wm.poll() is not None:
                raise RuntimeError("openbox exited:\n" + self._log("openbox.log"))
            out = self.xprop("-root", "_NET_SUPPORTING_WM_CHECK", check=False)
            if "window id" in out:
                return
            time.sleep(0.1)
        raise RuntimeError("openbox did not come up:\n" + self._log("openbox.log"))

    def _log(self, name):
        try:
            with open(os.path.join(self.folder, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        for p in (self._wm, self._xvfb):
            if p is not None:
                p.stop()
        self._wm = self._xvfb = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- tools -------------------------------------------------------------

    def run(self, *argv, check=True, timeout=15):
        env = self.env()
        env["LC_ALL"] = "C.UTF-8"
        p = subprocess.run(list(argv), env=env, capture_output=True, timeout=timeout)
        out = p.stdout.decode("utf-8", "replace")
        if check and p.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), p.returncode,
                                                        p.stderr.decode("utf-8", "replace")))
        return out

    def xprop(self, *args, check=True):
        return self.run("xprop", *args, check=check)

    def client_windows(self):
        """Top-level client windows openbox manages (_NET_CLIENT_LIST)."""
        out = self.xprop("-root", "_NET_CLIENT_LIST", check=False)
        return [Window(self, int(h, 16)) for h in re.findall(r"0x[0-9a-fA-F]+", out)]

    def work_area(self):
        """(x, y, width, height) of the first desktop's work area
        (_NET_WORKAREA): the screen less panels and docks."""
        numbers = _cardinals(self.xprop("-root", "_NET_WORKAREA", check=False).partition("=")[2])
        return tuple(numbers[:4]) if len(numbers) >= 4 else (0, 0) + tuple(self.size)

    def active_window(self):
        out = self.xprop("-root", "_NET_ACTIVE_WINDOW", check=False)
        m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
        if not m or int(m.group(1), 16) == 0:
            return None
        return Window(self, int(m.group(1), 16))

    def wait_for_window(self, match=None, timeout=20, pid=None):
        """The first managed window for which match(window) is true (and
        whose _NET_WM_PID is `pid`, when given), or None after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            for w in self.client_windows():
                try:
                    if pid is not None and w.pid != pid:
                        continue
                    if match is None or match(w):
                        return w
                except RuntimeError:
                    continue  # the window went away meanwhile
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.2)

    def screenshot(self, path):
        """Writes the whole screen to `path` (PNG) and returns path."""
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        self.run("import", "-window", "root", path, timeout=30)
        return path

    def pixels(self):
        """(width, height, rgb bytes) of the whole screen."""
        env = self.env()
        p = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                           env=env, capture_output=True, timeout=30)
        if p.returncode != 0:
            raise RuntimeError("import failed: " + p.stderr.decode("utf-8", "replace"))
        return parse_ppm(p.stdout)


def parse_ppm(data):
    """(width, height, rgb bytes) of a binary P6 PPM with maxval 255."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit P6 image")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


def region_colours(image, box):
    """Number of distinct colours inside box=(x, y, w, h) of a pixels() image."""
    w, h, rgb = image
    x0, y0, bw, bh = box
    x0, y0 = max(0, x0), max(0, y0)
    x1, y1 = min(w, x0 + bw), min(h, y0 + bh)
    colours = set()
    for y in range(y0, y1, 2):
        row = rgb[(y * w + x0) * 3:(y * w + x1) * 3]
        for i in range(0, len(row), 6):
            colours.add(row[i:i + 3])
    return len(colours)
