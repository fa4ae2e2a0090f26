"""Building blocks for the test pages that cases serve.

REPORT_JS defines `__e2e.report(obj)`, which posts obj as JSON to
/__report on the page's own origin (so a cross-origin frame reports too), and
`__e2e.probe(tag)`, a snapshot of what the shell put into this window.
"""

import html
import json

REPORT_JS = r"""
(function () {
  var own = function (name) {
    return Object.prototype.hasOwnProperty.call(window, name);
  };
  window.__e2e = {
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
