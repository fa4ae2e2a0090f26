"""Starting the shell binary (unchanged) the way a user's session would, but
with everything it writes kept inside the case's temporary folder."""

import os
import re
import socket
import subprocess
import time

from . import proc
from .inspector import Inspector

# What a plain desktop session passes on; nothing from the environment that
# runs the tests (proxies, the CI's locale, a real display or bus) leaks in.
_BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class UserSession:
    """A private user: HOME and XDG folders under `folder`, a D-Bus session
    bus, and the display. The same session can run several shells one after
    the other (or at once), as a real login would."""

    def __init__(self, folder, display):
        self.folder = folder
        self.display = display
        self.home = os.path.join(folder, "home")
        self.runtime = os.path.join(folder, "runtime")
        self.dirs = {
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
        }
        self.bus_address = None
        self._bus = None
        self._keyring = None

    def base_env(self):
        env = {
            "PATH": _BASE_PATH,
            "LANG": "C.UTF-8",
            "DISPLAY": self.display.name,
            "GDK_BACKEND": "x11",
            "XDG_SESSION_TYPE": "x11",
            # no dconf writes into the private home, no desktop proxy settings
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        }
        env.update(self.dirs)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def start(self, timeout=15):
        for path in self.dirs.values():
            os.makedirs(path, exist_ok=True)
        # Private like a real login's: the runtime folder lies in the shared
        # temporary folder here, where the shared sign-in takes its state
        # directory only when every folder on the way is the user's alone.
        os.chmod(self.folder, 0o700)
        os.chmod(self.runtime, 0o700)
        socket_path = os.path.join(self.runtime, "bus")
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.folder, "dbus.log"), "wb")
        self._bus = proc.Process(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
             "--address=unix:path=" + socket_path, "--print-address=%d" % write_fd],
            env=self.base_env(), stdout=log, stderr=subprocess.STDOUT,
            pass_fds=(write_fd,), name="dbus-daemon")
        os.close(write_fd)
        log.close()
        self.bus_address = proc.read_announced_line(
            read_fd, self._bus, time.monotonic() + timeout,
            lambda: "dbus-daemon did not start: " + self._log())
        return self

    def _log(self):
        return _read(os.path.join(self.folder, "dbus.log"))

    def bus_call(self, *args, timeout=10):
        """dbus-send --session --print-reply ARGS; returns the completed process."""
        return subprocess.run(["dbus-send", "--session", "--print-reply", *args],
                              env=self.base_env(), capture_output=True, text=True,
                              timeout=timeout)

    def name_has_owner(self, name):
        p = self.bus_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:" + name)
        return p.returncode == 0 and "boolean true" in p.stdout

    def start_keyring(self, password="e2e", timeout=15):
        """gnome-keyring's secret service on this session's bus, with an
        unlocked login keyring in the private home (as after a login).
        Without it, a shell that asks for org.freedesktop.secrets gets one
        started by D-Bus activation, whose keyring is locked."""
        log = open(os.path.join(self.folder, "keyring.log"), "wb")
        self._keyring = proc.Process(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self.base_env(), stdin=subprocess.PIPE, stdout=log,
            stderr=subprocess.STDOUT, name="gnome-keyring-daemon")
        log.close()
        self._keyring.popen.stdin.write(password.encode())
        self._keyring.popen.stdin.close()
        deadline = time.monotonic() + timeout
        while not self.name_has_owner("org.freedesktop.secrets"):
            if time.monotonic() >= deadline or self._keyring.poll() is not None:
                raise RuntimeError("gnome-keyring did not come up: " + _read(
                    os.path.join(self.folder, "keyring.log")))
            time.sleep(0.1)
        return self

    def stop(self):
        if self._keyring is not None:
            self._keyring.stop()
            self._keyring = None
        if self._bus is not None:
            self._bus.stop()
            self._bus = None


SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer write
# when they find something.
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error: |SUMMARY: UndefinedBehaviorSanitizer")


class Shell:
    """One run of the shell binary. stdout/stderr go to files in `folder`."""

    def __init__(self, binary, session, folder, args=(), env=None, unset=(),
                 inspector=False):
        self.binary = binary
        self.session = session
        self.folder = folder
        self.args = list(args)
        self.env = session.base_env()
        # No WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: WebKit's bubblewrap
        # sandbox (when the shell turns it on) works inside the case's
        # namespaces as root, so the shell runs exactly as a user's would.
        # A sanitizer build's settings are the one thing taken from the
        # environment running the tests: they concern the binary, not the
        # session it runs in.
        self.env.update({name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ})
        self.env.update(env or {})
        for name in unset:
            self.env.pop(name, None)
        self.inspector = None
        if inspector:
            # see inspector.py: lets a case read pages that cannot report
            port = _free_port()
            self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % port
            self.inspector = Inspector("127.0.0.1", port)
        self.process = None
        self.started = None
        self.exited_by_itself = None
        os.makedirs(folder, exist_ok=True)
        self.stdout_path = os.path.join(folder, "shell.stdout")
        self.stderr_path = os.path.join(folder, "shell.stderr")

    def start(self):
        if not os.access(self.binary, os.X_OK):
            raise RuntimeError("shell binary %s is missing or not executable" % self.binary)
        out = open(self.stdout_path, "ab")
        err = open(self.stderr_path, "ab")
        banner = ("==== %s %r\n" % (self.binary, self.args)).encode("utf-8", "replace")
        out.write(banner)
        err.write(banner)
        out.flush()
        err.flush()
        self.started = time.monotonic()
        self.process = proc.Process([self.binary, *self.args], env=self.env,
                                    cwd=self.session.home, stdout=out, stderr=err,
                                    name="tolva_duomir")
        out.close()
        err.close()
        return self

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout):
        return self.process.wait(timeout)

    def stop(self, grace=5.0):
        if self.process is None:
            return None
        if self.exited_by_itself is None:
            self.exited_by_itself = self.process.poll() is not None
        return self.process.stop(grace)

    def stderr(self):
        return _read(self.stderr_path)

    def sanitizer_report(self):
        """The start of a sanitizer's report on standard error, or None."""
        err = self.stderr()
        found = SANITIZER_REPORT.search(err)
        return err[max(0, found.start() - 200):found.start() + 4000] if found else None

    def stdout(self):
        return _read(self.stdout_path)

    def descendants(self):
        """pids of processes below the shell (web and network processes)."""
        if self.process is None:
            return []
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [self.process.pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                found.append(child)
                todo.append(child)
        return found


def process_environ(pid):
    """The initial environment of a process as a dict (from /proc)."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        data = f.read()
    env = {}
    for item in data.split(b"\0"):
        if b"=" in item:
            k, v = item.split(b"=", 1)
            env[k.decode("utf-8", "replace")] = v.decode("utf-8", "replace")
    return env


def process_name(pid):
    """Base name of the program a process runs ("" when it is gone)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0]
    except OSError:
        return ""
    return os.path.basename(argv0.decode("utf-8", "replace"))


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""
