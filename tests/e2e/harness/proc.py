"""Child processes that always go away: each runs in its own session (so in
its own process group), and stop() ends the whole group, politely first."""

import os
import select
import signal
import subprocess
import time


class Process:
    def __init__(self, argv, name=None, **popen):
        self.name = name or os.path.basename(argv[0])
        self.argv = list(argv)
        popen.setdefault("stdin", subprocess.DEVNULL)
        self.popen = subprocess.Popen(self.argv, start_new_session=True, **popen)
        self.pid = self.popen.pid
        self.started = time.monotonic()

    def poll(self):
        return self.popen.poll()

    @property
    def returncode(self):
        return self.popen.returncode

    def wait(self, timeout):
        """The exit status, or None if still running after `timeout`."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def _signal_group(self, sig):
        try:
            os.killpg(self.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass

    def stop(self, grace=5.0):
        """SIGTERM to the process group, SIGKILL after `grace` seconds; the
        group is killed even when the leader has already exited, so helpers
        it left behind go too. Returns the leader's exit status."""
        if self.popen.poll() is None:
            self._signal_group(signal.SIGTERM)
            if self.wait(grace) is None:
                self._signal_group(signal.SIGKILL)
                self.wait(grace)
        self._signal_group(signal.SIGKILL)
        return self.popen.returncode


def read_announced_line(read_fd, process, deadline, describe_failure):
    """Reads the line that a starting program writes to the pipe read_fd
    (a display number, a bus address) until `deadline`; raises
    RuntimeError(describe_failure()) when the program ends, closes the pipe
    or the time runs out. Closes read_fd."""
    line = b""
    try:
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or process.poll() is not None:
                raise RuntimeError(describe_failure())
            ready, _, _ = select.select([read_fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(read_fd, 512)
            if not chunk:
                raise RuntimeError(describe_failure())
            line += chunk
    finally:
        os.close(read_fd)
    return line.decode().strip()
