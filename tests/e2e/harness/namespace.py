"""Running a case inside its own network, mount and pid namespaces.

`enter()` re-executes the current program under
`unshare --net --mount --pid --fork --mount-proc --kill-child`. Inside, `setup()`:
  * makes every mount private (nothing mounted here shows outside),
  * brings up the loopback interface (the namespace's only one), so
    127.0.0.0/8 works and nothing can leave the machine,
  * mounts a hosts file over /etc/hosts that sends the test names to
    loopback, and a resolv.conf that points at loopback (where no DNS server
    listens, so every other name fails at once),
  * mounts a private, empty /tmp/.X11-unix for the case's X server,
  * makes a test CA and a server certificate, and mounts the system CA bundle
    plus that CA over /etc/ssl/certs/ca-certificates.crt.

The pid namespace is what makes clean-up certain: when the case's process
(pid 1 there) ends, however it ends, the kernel kills everything it started;
--kill-child ends it when unshare itself is killed (a CTest timeout).

File descriptors on the outer network and mount namespaces are inherited,
so the harness self-test can look at the world outside (see outside()).
"""

import os
import signal
import subprocess
import sys

from . import hosts, tls

MARK = "TOLVA_E2E_NAMESPACE"
X11_SOCKETS = "/tmp/.X11-unix"
OUTER_FDS = "TOLVA_E2E_OUTER_NS_FDS"


def inside():
    return os.environ.get(MARK) == "1"


def enter(argv):
    """Replace this process with `argv` run inside fresh namespaces."""
    net_fd = os.open("/proc/self/ns/net", os.O_RDONLY)
    mnt_fd = os.open("/proc/self/ns/mnt", os.O_RDONLY)
    os.set_inheritable(net_fd, True)
    os.set_inheritable(mnt_fd, True)
    os.environ[MARK] = "1"
    os.environ[OUTER_FDS] = "%d,%d" % (net_fd, mnt_fd)
    cmd = ["unshare"]
    if os.geteuid() != 0:
        # a developer without root: a user namespace maps them to root there
        cmd += ["--user", "--map-root-user"]
    cmd += ["--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child",
            "--", *argv]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp(cmd[0], cmd)


def _run(*argv):
    p = subprocess.run(list(argv), capture_output=True, text=True, timeout=30)
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), p.stderr.strip()))
    return p.stdout


def _bind(source, target):
    _run("mount", "--bind", source, target)


class Namespace:
    """What setup() made: the run's folder and the test PKI."""

    def __init__(self, folder):
        self.folder = folder
        self.pki = None
        self.hosts_file = os.path.join(folder, "hosts")
        self.resolv_conf = os.path.join(folder, "resolv.conf")
        self._overrides = []

    def override_hosts(self, text):
        """Mount `text` over /etc/hosts until restore_hosts() (for cases
        that need a name of the service to stop resolving)."""
        path = os.path.join(self.folder, "hosts.%d" % len(self._overrides))
        with open(path, "w") as f:
            f.write(text)
        _bind(path, "/etc/hosts")
        self._overrides.append(path)

    def restore_hosts(self):
        while self._overrides:
            _run("umount", "/etc/hosts")
            self._overrides.pop()


def setup(folder):
    """Prepares the namespace this process runs in; see the module doc."""
    if not inside() or os.getpid() != 1:
        raise RuntimeError("namespace.setup() outside the test namespace")
    # As pid 1, signals without a handler are ignored; make SIGTERM end the
    # case (tearing the namespace down) instead.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    _run("mount", "--make-rprivate", "/")
    _run("ip", "link", "set", "lo", "up")
    # GLib resolves with AI_ADDRCONFIG, and glibc then answers IPv4 names only
    # when an IPv4 address other than 127.0.0.1 is configured: with just lo's
    # default address every lookup in WebKit fails with "Name or service not
    # known" although getent finds the name. A second loopback address fixes
    # that and stays on lo.
    _run("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
    ns = Namespace(folder)
    with open(ns.hosts_file, "w") as f:
        f.write(hosts.hosts_file_text())
    with open(ns.resolv_conf, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    _bind(ns.hosts_file, "/etc/hosts")
    if os.path.exists("/etc/resolv.conf"):
        _bind(ns.resolv_conf, "/etc/resolv.conf")
    # A private X socket folder: together with the namespace's own abstract
    # sockets and Xvfb -nolock, each case has display numbers to itself, so
    # cases running at once never meet (Xvfb's lock files would compare pids
    # from different pid namespaces).
    os.makedirs(X11_SOCKETS, exist_ok=True)
    _run("mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", X11_SOCKETS)
    ns.pki = tls.TestPki(os.path.join(folder, "pki"), hosts.ALL_NAMES).create()
    _bind(ns.pki.bundle, tls.SYSTEM_BUNDLE)
    return ns


def outside(*argv, timeout=30):
    """Runs argv in the network and mount namespaces the case came from
    (read-only checks only). Returns the CompletedProcess."""
    net_fd, mnt_fd = (int(x) for x in os.environ[OUTER_FDS].split(","))
    cmd = ["nsenter", "--net=/proc/self/fd/%d" % net_fd,
           "--mount=/proc/self/fd/%d" % mnt_fd, "--", *argv]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout,
                          pass_fds=(net_fd, mnt_fd))
