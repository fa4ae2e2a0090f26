"""Pages that a test drives one step at a time.

A remote page reports `__e2e.probe(tag)` when it loads and then asks the
test service, over and over, for its next step: a list of page API calls
that the test queued for its tag with `Remote.call()`. The page runs them
one after another and reports their outcomes ({tag, step, results}, see
pages.INVOKE_JS), which `call()` waits for and returns. Between steps the
test can look at the X server, so a window's state is checked after each
command that changes it.

The page's request waits on the service for up to 5 s for a step, so an idle
page asks about once every 5 s.
"""

import json
import threading
import time
import urllib.parse

from . import pages
from .service import Response

PATH = "/__remote"

REMOTE_JS = r"""
(function (tag, path) {
  var next = function () {
    fetch(path + '?tag=' + encodeURIComponent(tag), {cache: 'no-store'})
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (step) {
        if (!step) return next();
        __e2e.invokeAll(step.calls, step.timeout_ms).then(function (results) {
          __e2e.report({tag: tag, step: step.id, href: location.href, results: results});
          next();
        });
      }, function () { setTimeout(next, 500); });
  };
  next();
})(%s, %s);
"""


def remote_page(tag, path=PATH):
    """A page that reports its probe under `tag`, then runs the steps
    queued for `tag`."""
    script = "__e2e.report(__e2e.probe(%s));\n%s" % (
        pages.js_string(tag), REMOTE_JS % (pages.js_string(tag), pages.js_string(path)))
    return pages.page(head="<script>%s</script>\n<script>%s</script>" % (pages.INVOKE_JS, script),
                      body="<h1>%s</h1>" % tag, title=tag)


class Remote:
    """The step queue of one test's remote pages, served at `path`."""

    def __init__(self, case, path=PATH):
        self.case = case
        self.path = path
        self._cond = threading.Condition()
        self._steps = {}
        self._last_id = 0
        case.service.route(path, self._serve)

    def probe(self, tag, timeout=45):
        """The probe report of the page with `tag` (its first load)."""
        return self.case.expect_report(
            lambda r: r.get("tag") == tag and r.get("step") is None, timeout=timeout,
            what="the probe of the page %r" % tag)

    def send(self, tag, calls, timeout_ms=10000):
        """Queues `calls` ([command, args] pairs) for the page with `tag`;
        returns the step's id, under which the page reports."""
        with self._cond:
            self._last_id += 1
            step = {"id": self._last_id, "calls": [[c, a] for c, a in calls],
                    "timeout_ms": timeout_ms}
            self._steps.setdefault(tag, []).append(step)
            self._cond.notify_all()
        return step["id"]

    def call(self, tag, calls, timeout=30, timeout_ms=10000):
        """Runs `calls` in the page with `tag` and returns one
        (command, outcome, value) per call."""
        step = self.send(tag, calls, timeout_ms)
        rep = self.case.expect_report({"tag": tag, "step": step}, timeout=timeout,
                                      what="the outcome of %r in the page %r" % (calls, tag))
        return [(r["command"], r["outcome"], r["value"]) for r in rep["results"]]

    def call_one(self, tag, command, args=None, **kw):
        """(outcome, value) of one call in the page with `tag`."""
        _, outcome, value = self.call(tag, [(command, args or {})], **kw)[0]
        return outcome, value

    def _serve(self, req):
        tag = urllib.parse.parse_qs(req.query).get("tag", [""])[0]
        deadline = time.monotonic() + 5
        with self._cond:
            while not self._steps.get(tag):
                left = deadline - time.monotonic()
                if left <= 0:
                    return Response(b"null", content_type="application/json")
                self._cond.wait(left)
            step = self._steps[tag].pop(0)
        return Response(json.dumps(step), content_type="application/json")
