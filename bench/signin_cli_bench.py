#!/usr/bin/env python3
"""Wall time of the command-line state mode against a running Secret Service.

A private session (HOME, XDG folders, D-Bus session bus, gnome-keyring with
an unlocked login keyring; tests/e2e/harness/shell.py) holds one shared
record. Then, interleaved, `--runs` times each:

  state     tolva_duomir --tolva-signin-state      (reads the record)
  lookup    secret-tool lookup service … username shared   (the reference)
  floor     tolva_duomir $'\\xff'   (stops at its first step: loading its
            libraries and the process itself)

and prints the medians, the mode's own work (state - floor) and its ratio to
the lookup. With --compare OTHER_BUILD the state and floor runs of another
build's program join the same interleaved rounds (as state@other and
floor@other). A report only: it fails on nothing but a missing program.

  bench/signin_cli_bench.py BUILD_DIR [--runs 20] [--compare OTHER_BUILD]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import signin  # noqa: E402
from harness.shell import UserSession  # noqa: E402


class NoDisplay:
    name = ""


def timed(argv, env):
    t0 = time.perf_counter()
    p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - t0, p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--compare")
    args = parser.parse_args()
    binary = os.path.join(args.build, "src", "tolva_duomir")
    for program in (binary, shutil.which("secret-tool"), shutil.which("gnome-keyring-daemon")):
        if not program or not os.access(program, os.X_OK):
            sys.exit("missing %s" % (program or "secret-tool / gnome-keyring-daemon"))

    folder = tempfile.mkdtemp(prefix="sb.", dir="/tmp")
    session = UserSession(os.path.join(folder, "s"), NoDisplay()).start()
    try:
        session.start_keyring()
        signin.store_record(session, "bench-user", "refresh-token-for-the-benchmark-0123")
        env = session.base_env()
        env.pop("DISPLAY", None)
        cases = {
            "state": [binary, "--tolva-signin-state"],
            "lookup": ["secret-tool", "lookup", "service", signin.VAULT_SERVICE, "username", signin.VAULT_USER],
            "floor": [binary, b"\xff"],
        }
        if args.compare:
            other = os.path.join(args.compare, "src", "tolva_duomir")
            cases["state@other"] = [other, "--tolva-signin-state"]
            cases["floor@other"] = [other, b"\xff"]
        # One warm-up round, so that every program's files are in the page cache.
        for argv in cases.values():
            timed(argv, env)
        times = {name: [] for name in cases}
        for _ in range(args.runs):
            for name, argv in cases.items():
                took, p = timed(argv, env)
                times[name].append(took)
                if name.startswith("state") and p.stdout != b"shared sign-in: signed in\n":
                    sys.exit("unexpected state output: %r %r" % (p.stdout, p.stderr))
                if name == "lookup" and p.returncode != 0:
                    sys.exit("secret-tool lookup failed: %r" % p.stderr)
        med = {name: statistics.median(t) * 1000 for name, t in times.items()}
        print("machine: %d CPUs; runs: %d each, interleaved" % (os.cpu_count(), args.runs))
        for name in cases:
            t = sorted(x * 1000 for x in times[name])
            print("%-12s median %7.2f ms   min %7.2f   max %7.2f" % (name, med[name], t[0], t[-1]))
        own = med["state"] - med["floor"]
        print("state - floor (the mode's own work): %.2f ms" % own)
        print("ratio (state - floor) / lookup: %.2f   (target <= 2)" % (own / med["lookup"]))
        print("ratio state / lookup (raw): %.2f" % (med["state"] / med["lookup"]))
        if args.compare:
            own_other = med["state@other"] - med["floor@other"]
            print("other build: state - floor %.2f ms, ratio %.2f; raw ratio %.2f"
                  % (own_other, own_other / med["lookup"], med["state@other"] / med["lookup"]))
    finally:
        session.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
