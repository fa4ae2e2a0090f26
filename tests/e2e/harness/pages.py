"""Building blocks for the test pages that cases serve.

REPORT_JS defines `__e2e.report(obj)`, which posts obj as JSON to
/__report on the page's own origin (so a cross-origin frame reports too), and
`__e2e.probe(tag)`, a snapshot of what the shell put into this window, and
`__e2e.until(pred, ms)`, which waits for a condition with a bound.
"""

import html
import json

REPORT_JS = r"""
(function () {
  var own = function (name) {
    return Object.prototype.hasOwnProperty.call(window, name);
  };
  window.__e2e = {
    // Resolves with pred() once it holds or `ms` have passed.
    until: function (pred, ms) {
      return new Promise(function (resolve) {
        var t0 = Date.now();
        (function poll() {
          if (pred() || Date.now() - t0 > ms) return resolve(pred());
          setTimeout(poll, 20);
        })();
      });
    },
    report: function (obj) {
      var body = JSON.stringify(obj);
      try {
        return fetch('/__report', {method: 'POST', body: body, keepalive: true,
                                   headers: {'Content-Type': 'text/plain'}})
          .catch(function () {});
      } catch (e) {
        var x = new XMLHttpRequest();
        x.open('POST', '/__report', false);
        x.setRequestHeader('Content-Type', 'text/plain');
        x.send(body);
      }
    },
    probe: function (tag) {
      var v = function (name) {
        return own(name) ? window[name] : null;
      };
      return {
        tag: tag,
        href: location.href,
        top: window === window.top,
        has_panel_url: own('__TL_PANEL_URL'),
        panel_url: typeof window.__TL_PANEL_URL === 'string' ? window.__TL_PANEL_URL : null,
        panel_url_type: typeof window.__TL_PANEL_URL,
        has_boot_lang: own('__TL_BOOT_LANG'),
        boot_lang: typeof window.__TL_BOOT_LANG === 'string' ? window.__TL_BOOT_LANG : null,
        boot_lang_type: typeof window.__TL_BOOT_LANG,
        has_scope_target: own('__tlScopeTarget'),
        scope_target_type: typeof window.__tlScopeTarget,
        has_desktop: own('__TOLVA_DESKTOP__'),
        desktop: v('__TOLVA_DESKTOP__') === true,
        ready_state: document.readyState
      };
    }
  };
})();
"""


def page(body="", head="", title="e2e"):
    """An HTML document with REPORT_JS as the first script of its head, so
    scripts that follow (inline, before any parsing of the body) can report
    what exists at document start."""
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            "<title>%s</title>\n<script>%s</script>\n%s</head>\n"
            "<body>%s</body></html>\n" % (html.escape(title), REPORT_JS, head, body))


def probe_page(tag, then="", body="", delay_ms=0):
    """A page that reports __e2e.probe(tag) from an inline script in its head
    (after `delay_ms`, when given) and then runs the JavaScript `then`."""
    js = "var __p = __e2e.probe(%s);" % json.dumps(tag)
    if delay_ms:
        script = ("%s setTimeout(function () { __p.ready_state = document.readyState;"
                  " __e2e.report(__p); %s }, %d);" % (js, then, delay_ms))
    else:
        script = "%s __e2e.report(__p); %s" % (js, then)
    return page(body=body, head="<script>%s</script>" % script, title=tag)


def js_string(value):
    """`value` as a JavaScript string literal (safe inside <script>)."""
    return json.dumps(value).replace("</", "<\\/")


# __e2e.invokeAll(calls, timeoutMs): runs calls ([command, args] pairs)
# through the shell's page API one after another and resolves with one
# outcome per call: {command, outcome, value}, where outcome is "resolved"
# (value: the result), "rejected" (value: the reason; an Error as its text),
# "pending" (not settled within timeoutMs) or "no-api" (the page has no
# window.__TOLVA_HOST__).
INVOKE_JS = r"""
(function () {
  var reason = function (e) {
    return (e instanceof Error) ? String(e) : (e === undefined ? null : e);
  };
  var one = function (command, args, timeoutMs) {
    var host = window.__TOLVA_HOST__;
    if (!host || typeof host.invoke !== 'function') {
      return Promise.resolve({command: command, outcome: 'no-api', value: null});
    }
    return new Promise(function (resolve) {
      var timer = setTimeout(function () {
        resolve({command: command, outcome: 'pending', value: null});
      }, timeoutMs);
      var done = function (outcome, value) {
        clearTimeout(timer);
        resolve({command: command, outcome: outcome, value: value});
      };
      try {
        host.invoke(command, args).then(function (v) {
          done('resolved', v === undefined ? null : v);
        }, function (e) { done('rejected', reason(e)); });
      } catch (e) {
        done('threw', reason(e));
      }
    });
  };
  window.__e2e.invokeAll = function (calls, timeoutMs) {
    var results = [];
    var step = function (i) {
      if (i >= calls.length) return Promise.resolve(results);
      return one(calls[i][0], calls[i][1], timeoutMs || 10000).then(function (r) {
        results.push(r);
        return step(i + 1);
      });
    };
    return step(0);
  };
})();
"""


def invoke_page(tag, calls, then="", body="", timeout_ms=10000):
    """A page that, from an inline script in its head, runs `calls`
    ([command, args] pairs) through the page API, reports
    {tag, href, top, results} (see INVOKE_JS) and then runs the JavaScript
    `then`, in which `results` is the list of outcomes."""
    script = ("__e2e.invokeAll(%s, %d).then(function (results) {"
              " __e2e.report({tag: %s, href: location.href, top: window === window.top,"
              " results: results}); %s });"
              % (js_string([[c, a] for c, a in calls]), timeout_ms, js_string(tag), then))
    return page(body=body, head="<script>%s</script>\n<script>%s</script>" % (INVOKE_JS, script),
                title=tag)
