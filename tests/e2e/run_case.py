#!/usr/bin/env python3
"""Runs one end-to-end case file (tests/e2e/cases/test_<case>.py) against
the shell binary, inside its own network, mount and pid namespaces.

    run_case.py --binary build/src/tolva_duomir --case window [--out DIR]
                [-k PATTERN] [--keep]

Exit status 0 when every test passed (or was skipped), 1 otherwise.
"""

import argparse
import importlib
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import case, namespace  # noqa: E402

# tool -> Debian package
TOOLS = {
    "unshare": "util-linux",
    "nsenter": "util-linux",
    "mount": "mount",
    "ip": "iproute2",
    "openssl": "openssl",
    "Xvfb": "xvfb",
    "openbox": "openbox",
    "xprop": "x11-utils",
    "xwininfo": "x11-utils",
    "import": "imagemagick",
    "dbus-daemon": "dbus",
    "curl": "curl",
    "getent": "libc-bin",
}


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--binary", required=True, help="the shell executable to test")
    p.add_argument("--case", required=True,
                   help="case file name without test_ and .py, e.g. window")
    p.add_argument("--out", help="output folder (default: <binary>/../../e2e-out)")
    p.add_argument("-k", dest="patterns", action="append", default=[],
                   help="only tests whose name contains PATTERN (repeatable)")
    p.add_argument("--keep", action="store_true",
                   help="keep the temporary folder (HOME, certificates, logs)")
    return p.parse_args(argv)


def missing_tools():
    return sorted({pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None})


class TimedResult(unittest.TextTestResult):
    def startTest(self, test):
        self._t = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.durations = getattr(self, "durations", [])
        self.durations.append((test.id().rsplit(".", 1)[-1], time.monotonic() - self._t))


def run_inside(args):
    binary = os.path.abspath(args.binary)
    out_root = os.path.abspath(args.out or os.path.join(os.path.dirname(binary),
                                                         "..", "e2e-out"))
    os.makedirs(out_root, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="tolva-e2e-%s." % args.case)
    started = time.monotonic()
    try:
        ns = namespace.setup(tmp)
        case.RUN = case.Run(binary, out_root, args.case, ns, tmp)
        module = importlib.import_module("cases.test_" + args.case)
        loader = unittest.TestLoader()
        if args.patterns:
            loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
        suite = loader.loadTestsFromModule(module)
        print("e2e case %r: binary %s, output %s/%s"
              % (args.case, binary, out_root, args.case), flush=True)
        runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2,
                                         resultclass=TimedResult)
        result = runner.run(suite)
        durations = getattr(result, "durations", [])
        if durations:
            print("durations:")
            for name, secs in durations:
                print("  %6.1f s  %s" % (secs, name))
        # a test fails once however many of its subtests failed
        failed_ids = {t.id() for t, _ in result.failures + result.errors}
        failed_ids |= {t.id() for t in result.unexpectedSuccesses}
        failed = len(failed_ids)
        skipped = len({t.id() for t, _ in result.skipped} - failed_ids)
        passed = result.testsRun - failed - skipped
        print("case %s took %.1f s" % (args.case, time.monotonic() - started))
        print("e2e.%s: %d passed, %d failed, %d skipped" % (args.case, passed, failed, skipped))
        sys.stdout.flush()
        return 0 if failed == 0 and result.testsRun > 0 else 1
    finally:
        if args.keep:
            print("kept temporary folder " + tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def main(argv):
    args = parse_args(argv)
    if namespace.inside():
        return run_inside(args)
    missing = missing_tools()
    if missing:
        print("e2e: missing Debian packages: " + " ".join(missing), file=sys.stderr)
        return 1
    if not os.path.exists(os.path.join(HERE, "cases", "test_%s.py" % args.case)):
        print("e2e: no case file cases/test_%s.py" % args.case, file=sys.stderr)
        return 1
    namespace.enter([sys.executable, os.path.abspath(__file__), *argv])
    return 1  # not reached


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
