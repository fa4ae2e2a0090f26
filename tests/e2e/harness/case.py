"""unittest base class for end-to-end cases.

Each test method gets, fresh: an output folder (<out>/<case>/<test>/), a
temporary folder, the test service (started unless `service_autostart` is
False), an X display with openbox, and a user session (private HOME/XDG
folders and a D-Bus session bus). `start_shell()` runs the production binary
in that session. Everything is stopped when the test ends, whatever happened;
when it fails, the shell's stderr and the service's request log are printed
and a screenshot is kept as failure.png.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

from . import hosts
from .display import Display
from .service import Service
from .shell import Shell, UserSession

SERVICE_HOST = hosts.SERVICE_HOST
DEFAULT_START = "https://app.tolva.io/app/duomir?standalone=1&sv=1.2.0.17"
DEFAULT_START_TARGET = "/app/duomir?standalone=1&sv=1.2.0.17"


class Run:
    """What run_case.py prepared for the whole case file."""

    def __init__(self, binary, out_root, case_name, namespace, tmp):
        self.binary = binary
        self.out_root = out_root
        self.case_name = case_name
        self.namespace = namespace
        self.tmp = tmp


RUN = None


def _tail(text, lines=200):
    parts = text.splitlines()
    if len(parts) > lines:
        parts = ["... (%d lines before)" % (len(parts) - lines)] + parts[-lines:]
    return "\n".join(parts)


class ShellCase(unittest.TestCase):
    service_autostart = True
    service_options = {}
    window_manager = True

    # -- fixtures ------------------------------------------------------------

    def setUp(self):
        if RUN is None:
            raise RuntimeError("cases run through run_case.py, which sets up the namespace")
        test = self.id().rsplit(".", 1)[-1]
        self.out = os.path.join(RUN.out_root, RUN.case_name, test)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        # short: unix socket paths (the session bus lives in there) are
        # limited to 107 bytes
        self.tmp = tempfile.mkdtemp(prefix="t.", dir=RUN.tmp)
        self.shells = []
        # Runs after every shell has stopped: a report at exit counts too.
        self.addCleanup(self._check_sanitizer_reports)
        self.addCleanup(self._write_logs)
        self.service = Service(RUN.namespace.pki, **self.service_options)
        if self.service_autostart:
            self.service.start()
        self.addCleanup(self.service.stop)
        self.display = Display(os.path.join(self.tmp, "display"),
                               window_manager=self.window_manager).start()
        self.addCleanup(self.display.stop)
        self.session = UserSession(os.path.join(self.tmp, "session"), self.display).start()
        self.addCleanup(self.session.stop)
        self.addCleanup(self._screenshot_on_failure)

    def start_shell(self, *args, env=None, unset=(), inspector=False, binary=None, name=None):
        """Starts the shell with command-line `args` and extra environment.
        inspector=True makes its pages readable through shell.inspector
        (harness/inspector.py); `binary` replaces the shell only in the
        harness's own self-test. With a `name`, the shell's stdout and
        stderr go to <out>/<name>/ instead of the test's own folder, so
        that shells running side by side keep their lines apart."""
        folder = os.path.join(self.out, name) if name else self.out
        shell = Shell(binary or RUN.binary, self.session, folder, args=args, env=env,
                      unset=unset, inspector=inspector)
        self.shells.append(shell)
        self.addCleanup(shell.stop)
        return shell.start()

    # -- helpers -------------------------------------------------------------

    def main_window(self, shell, timeout=30):
        """The shell's top-level window (matched by _NET_WM_PID); fails the
        test if none appears in time or if the shell exits meanwhile."""
        deadline = time.monotonic() + timeout
        while True:
            w = self.display.wait_for_window(pid=shell.pid, timeout=0)
            if w is not None:
                return w
            if not shell.running():
                self.fail("the shell exited (status %s) before opening a window"
                          % shell.process.returncode)
            if time.monotonic() >= deadline:
                self.fail("no window of the shell (pid %d) within %d s"
                          % (shell.pid, timeout))
            time.sleep(0.2)

    def windows_of(self, shell):
        return [w for w in self.display.client_windows() if _safe_pid(w) == shell.pid]

    def screenshot(self, name):
        return self.display.screenshot(os.path.join(self.out, name + ".png"))

    def wait_until(self, predicate, timeout, interval=0.2):
        """The first true value of predicate() within timeout, else None."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                return None
            time.sleep(interval)

    def expect_report(self, match=None, timeout=20, count=1, what=None):
        """The count-th report matching `match`; fails after timeout."""
        rep = self.service.wait_for_report(match, timeout=timeout, count=count)
        if rep is None:
            self.fail("no report %s within %d s" % (what or match, timeout))
        return rep

    def expect_request(self, match=None, timeout=20, count=1, what=None):
        req = self.service.wait_for_request(match, timeout=timeout, count=count)
        if req is None:
            self.fail("no request %s within %d s" % (what or match, timeout))
        return req

    # -- diagnostics ---------------------------------------------------------

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        return outcome is not None and not getattr(outcome, "success", True)

    def _screenshot_on_failure(self):
        if self._failed():
            try:
                self.screenshot("failure")
            except Exception as e:  # the display may be what broke
                print("(no failure screenshot: %s)" % e, file=sys.stderr)

    def _check_sanitizer_reports(self):
        for shell in self.shells:
            report = shell.sanitizer_report()
            if report:
                self.fail("the sanitizer reported on the shell %s:\n%s" % (shell.args, report))

    def _write_logs(self):
        with open(os.path.join(self.out, "service.log"), "w") as f:
            f.write(self.service.log_text() + "\n")

    def diagnostics(self):
        parts = ["output folder: " + self.out]
        for i, shell in enumerate(self.shells):
            status = shell.process.returncode if shell.process else None
            how = ("exited by itself" if shell.exited_by_itself
                   else "stopped by the harness" if shell.exited_by_itself is False
                   else "running")
            parts.append("---- shell %d %r: %s, exit status %s ----" % (i, shell.args, how, status))
            parts.append("stderr:\n" + _tail(shell.stderr()))
            out = shell.stdout().strip()
            if out.count("\n") > 0 or not out.startswith("===="):
                parts.append("stdout:\n" + _tail(out, 50))
        parts.append("---- test service ----")
        parts.append(self.service.log_text())
        return "\n".join(parts)

    def run(self, result=None):
        before = (len(result.failures) + len(result.errors)) if result else 0
        outcome = super().run(result)
        if result is not None and len(result.failures) + len(result.errors) > before:
            try:
                text = self.diagnostics()
            except Exception as e:
                text = "(diagnostics failed: %s)" % e
            sys.stdout.write("\n======== diagnostics for %s ========\n%s\n"
                             "======== end of diagnostics ========\n" % (self.id(), text))
            sys.stdout.flush()
        return outcome


def _safe_pid(window):
    try:
        return window.pid
    except RuntimeError:
        return None
