"""The self-update in the real engine: a panel page streams an installer to
the shell in Base64 chunks, hears the progress events, and the install
starts the installer (a stand-in xdg-open) and ends the shell with exit
code 0 about 0.9 s later."""

import os
import stat
import time

from harness import case, pages
from harness.shell import _BASE_PATH

SIZE = 200000
CHUNK = 65536
NAME = "Tolva Setup (1.2).deb"
CLEANED = "TolvaSetup1.2.deb"

# The page builds the installer's bytes (0, 1, ... 255, 0, 1, ...), begins
# the download, sends each chunk (and one bad chunk after the first),
# waits for every progress event and installs.
SCRIPT = r"""
var host = window.__TOLVA_HOST__;
var size = %(size)d, chunkSize = %(chunk)d;
var events = [], answers = [];
var b64 = function (from, to) {
  var text = '';
  for (var i = from; i < to; i++) text += String.fromCharCode(i %% 256);
  return btoa(text);
};
var settle = function (p) {
  return p.then(function (v) { return {ok: true, value: v}; },
                function (e) { return {ok: false, value: String(e)}; });
};
var until = __e2e.until;
host.listen('tolva://update-progress', function (m) { events.push(m.payload); }).then(function () {
  return settle(host.invoke('tolva_update_begin', {filename: %(name)s, total: size}));
}).then(function (begun) {
  answers.push(begun);
  var next = function (from) {
    if (from >= size) return Promise.resolve();
    var to = Math.min(size, from + chunkSize);
    return settle(host.invoke('tolva_update_chunk', {data: b64(from, to)})).then(function (a) {
      answers.push(a);
      if (from !== 0) return next(to);
      return settle(host.invoke('tolva_update_chunk', {data: 'QUJD-QUJD'})).then(function (bad) {
        answers.push(bad);
        return next(to);
      });
    });
  };
  return next(0);
}).then(function () {
  return until(function () { return events.length >= Math.ceil(size / chunkSize); }, 10000);
}).then(function () {
  return settle(host.invoke('tolva_update_install', {}));
}).then(function (installed) {
  answers.push(installed);
  __e2e.report({tag: 'update', answers: answers, events: events});
}, function (e) { __e2e.report({tag: 'update', failed: String(e)}); });
"""

# Records its arguments, one per line, and the moment it started.
XDG_OPEN = """#!/bin/sh
{ date +%%s.%%N; for a in "$@"; do echo "$a"; done; } > %s.tmp
mv %s.tmp %s
"""


class UpdateTest(case.ShellCase):

    def test_streamed_deb_is_started_with_xdg_open_and_the_shell_exits(self):
        folder = self.session.folder
        stand_ins = os.path.join(folder, "bin")
        temp = os.path.join(folder, "tmp")
        record = os.path.join(folder, "xdg-open.args")
        os.makedirs(stand_ins)
        os.makedirs(temp)
        program = os.path.join(stand_ins, "xdg-open")
        with open(program, "w") as f:
            f.write(XDG_OPEN % (record, record, record))
        os.chmod(program, 0o755)

        script = SCRIPT % {"size": SIZE, "chunk": CHUNK, "name": pages.js_string(NAME)}
        self.service.route("/app/duomir", pages.page(head="<script>%s</script>" % script))
        shell = self.start_shell(env={"PATH": stand_ins + ":" + _BASE_PATH, "TMPDIR": temp})
        rep = self.expect_report({"tag": "update"}, timeout=60)
        self.assertNotIn("failed", rep.data, rep.data)

        path = os.path.join(temp, "tolva-update", CLEANED)
        answers = rep["answers"]
        received = [min(SIZE, n) for n in range(CHUNK, SIZE + CHUNK, CHUNK)]
        self.assertEqual(answers[0], {"ok": True, "value": path})
        self.assertEqual(answers[1], {"ok": True, "value": received[0]})
        self.assertEqual(answers[2], {"ok": False, "value": "bad base64"})
        self.assertEqual(answers[3:-1], [{"ok": True, "value": n} for n in received[1:]])
        self.assertEqual(answers[-1], {"ok": True, "value": path})
        self.assertEqual(rep["events"], [
            {"received": n, "total": SIZE, "percent": round(100 * n / SIZE)} for n in received])
        self.assertEqual([e["percent"] for e in rep["events"]], [33, 66, 98, 100])

        with open(path, "rb") as f:
            self.assertEqual(f.read(), bytes(i % 256 for i in range(SIZE)),
                             "the bad chunk changed nothing")
        folder_mode = os.lstat(os.path.dirname(path)).st_mode
        self.assertTrue(stat.S_ISDIR(folder_mode))
        self.assertEqual(stat.S_IMODE(folder_mode), 0o700)

        started = self.wait_until(lambda: os.path.exists(record) and open(record).read(), timeout=10)
        self.assertTrue(started, "xdg-open was not started")
        lines = started.splitlines()
        self.assertEqual(lines[1:], [path], "the file's path is the one argument")
        start_time = float(lines[0])

        code = shell.wait_exit(timeout=15)
        exited = time.time()
        self.assertEqual(code, 0)
        # 0.9 s after the start; the stand-in notes its time a little after
        # it was started, and a loaded machine makes that later still
        self.assertGreaterEqual(exited - start_time, 0.5, "exited too soon")
        self.assertLess(exited - start_time, 5.0, "exited too late")
