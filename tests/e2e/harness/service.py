"""The loopback test service: HTTPS on port 443 (plus optional extra ports)
for every name in hosts.HOSTS, with per-case pages, a request log and a
report channel.

Pages a case serves are registered with `route()`. Every request is recorded
(method, host, path+query, headers, body, time). Test pages send what they
observe with `POST /__report` (a JSON body; see pages.REPORT_JS); a case waits
for those reports with a bound.

`stop()` closes the listening sockets and every open connection, so while the
service is stopped a connection to port 443 is refused; `start()` listens
again on the same ports.
"""

import json
import socket
import ssl
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPORT_PATH = "/__report"


class Request:
    def __init__(self, method, host, port, target, headers, body, tls):
        self.method = method
        self.host = host          # Host header without the port, lower-case
        self.port = port          # port the connection came in on
        self.target = target      # path + query exactly as sent
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query = split.query
        self.headers = headers    # list of (name, value) as sent
        self.body = body
        self.tls = tls
        self.time = time.monotonic()
        self.wall = time.time()

    def header(self, name, default=None):
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return default

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def describe(self, t0=None):
        when = "%.3f" % (self.time - t0) if t0 is not None else "%.3f" % self.wall
        scheme = "https" if self.tls else "http"
        line = "%s %s %s://%s:%d%s" % (when, self.method, scheme, self.host,
                                       self.port, self.target)
        if self.body:
            text = self.body[:300].decode("utf-8", "replace")
            line += "  body=" + repr(text)
        return line

    def __repr__(self):
        return "<Request %s>" % self.describe()


class Response:
    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8",
                 headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.body = body
        self.status = status
        self.content_type = content_type
        self.headers = dict(headers or {})


def _as_response(value):
    if isinstance(value, Response):
        return value
    if value is None:
        return Response(b"", status=204, content_type=None)
    if isinstance(value, (str, bytes)):
        return Response(value)
    raise TypeError("a route returned %r" % (value,))


class Report:
    def __init__(self, data, request):
        self.data = data
        self.host = request.host
        self.origin = request.header("Origin")
        self.referer = request.header("Referer")
        self.time = request.time

    def get(self, key, default=None):
        if isinstance(self.data, dict):
            return self.data.get(key, default)
        return default

    def __getitem__(self, key):
        return self.data[key]

    def __repr__(self):
        return "<Report from %s: %r>" % (self.host, self.data)


def _matches(obj, match):
    if match is None:
        return True
    if callable(match):
        return bool(match(obj))
    data = obj.data if isinstance(obj, Report) else obj.__dict__
    for key, want in match.items():
        if not isinstance(data, dict) or data.get(key) != want:
            return False
    return True


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TolvaE2E/1"
    timeout = 60

    def log_message(self, fmt, *args):  # the service keeps its own log
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            return self.rfile.read(int(length)) if int(length) > 0 else b""
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        return b""

    def _handle(self):
        service = self.server.service
        host_header = self.headers.get("Host") or ""
        host = host_header.rsplit(":", 1)[0] if not host_header.startswith("[") \
            else host_header.split("]")[0] + "]"
        try:
            body = self._read_body()
        except Exception:
            self.close_connection = True
            return
        req = Request(self.command, host.lower(), self.server.server_address[1],
                      self.path, list(self.headers.items()), body,
                      self.server.tls)
        service._record(req)
        try:
            resp = service._dispatch(req)
        except Exception:
            service._event("handler error for %s:\n%s" % (req.describe(),
                                                            traceback.format_exc()))
            resp = Response("handler error", status=500, content_type="text/plain")
        self._send(resp)

    def _send(self, resp):
        try:
            self.send_response(resp.status)
            headers = {"Cache-Control": "no-store"}
            if resp.content_type:
                headers["Content-Type"] = resp.content_type
            headers.update(resp.headers)
            for name, value in headers.items():
                self.send_header(name, value)
            if resp.status not in (204, 304) and not 100 <= resp.status < 200:
                self.send_header("Content-Length", str(len(resp.body)))
            self.end_headers()
            if self.command != "HEAD" and resp.status not in (204, 304):
                self.wfile.write(resp.body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = _handle


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, service, context):
        self.service = service
        self.context = context
        self.tls = context is not None
        self.connections = set()
        self.lock = threading.Lock()
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        conn = request
        self._track(conn, None)
        try:
            if self.context is not None:
                conn.settimeout(20)
                try:
                    wrapped = self.context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    self.service._event("TLS handshake from %s failed: %s"
                                        % (client_address[0], e))
                    return
                self._track(wrapped, conn)
                conn = wrapped
                conn.settimeout(None)
            super().finish_request(conn, client_address)
        finally:
            self._track(None, conn)
            if conn is not request:
                try:
                    conn.close()
                except OSError:
                    pass

    def _track(self, add, remove):
        with self.lock:
            if remove is not None:
                self.connections.discard(remove)
            if add is not None:
                self.connections.add(add)

    def handle_error(self, request, client_address):
        pass

    def drop_connections(self):
        with self.lock:
            conns = list(self.connections)
            self.connections.clear()
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                conn.close()
            except OSError:
                pass


class Service:
    """HTTPS test service. Use as a context manager or call start()/stop()."""

    def __init__(self, pki, tls_ports=(443,), plain_ports=(), cert="trusted"):
        self.pki = pki
        self.tls_ports = tuple(tls_ports)
        self.plain_ports = tuple(plain_ports)
        self.cert = cert
        self._routes = {}
        self._requests = []
        self._reports = []
        self._events = []
        self._cond = threading.Condition()
        self._servers = []
        self._threads = []
        self.t0 = time.monotonic()

    # -- pages -----------------------------------------------------------

    def route(self, path, content, host=None):
        """Serve `content` (HTML text, a Response, or a callable taking the
        Request and returning either) for `path` (without query), on `host`
        or on every host when host is None."""
        with self._cond:
            self._routes[(host.lower() if host else None, path)] = content

    def _dispatch(self, req):
        if req.path == REPORT_PATH:
            cors = {"Access-Control-Allow-Origin": "*",
                    "Access-Control-Allow-Methods": "POST, OPTIONS",
                    "Access-Control-Allow-Headers": "Content-Type"}
            if req.method == "POST":
                try:
                    data = json.loads(req.body.decode("utf-8"))
                except ValueError:
                    data = {"unparsed": req.body.decode("utf-8", "replace")}
                with self._cond:
                    self._reports.append(Report(data, req))
                    self._cond.notify_all()
            return Response(b"", status=204, content_type=None, headers=cors)
        with self._cond:
            content = self._routes.get((req.host, req.path))
            if content is None:
                content = self._routes.get((None, req.path))
        if content is None:
            return Response("not found: %s" % req.target, status=404,
                            content_type="text/plain; charset=utf-8")
        if callable(content):
            content = content(req)
        return _as_response(content)

    # -- log -------------------------------------------------------------

    def _record(self, req):
        with self._cond:
            self._requests.append(req)
            self._cond.notify_all()

    def _event(self, text):
        with self._cond:
            self._events.append((time.monotonic(), text))

    def requests(self, match=None, include_reports=False):
        """Recorded requests matching `match` (a dict of Request attributes,
        e.g. {"host": "app.tolva.io", "target": "/x?y"}, or a predicate)."""
        with self._cond:
            reqs = list(self._requests)
        if not include_reports:
            reqs = [r for r in reqs if r.path != REPORT_PATH]
        return [r for r in reqs if _matches(r, match)]

    def reports(self, match=None):
        with self._cond:
            reps = list(self._reports)
        return [r for r in reps if _matches(r, match)]

    def _wait(self, source, match, timeout, count):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [x for x in source() if _matches(x, match)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(min(left, 0.5))

    def wait_for_request(self, match=None, timeout=15.0, count=1):
        """The count-th request matching `match`, or None after `timeout`."""
        return self._wait(lambda: [r for r in self._requests
                                   if r.path != REPORT_PATH], match, timeout, count)

    def wait_for_report(self, match=None, timeout=15.0, count=1):
        """The count-th report matching `match`, or None after `timeout`."""
        return self._wait(lambda: self._reports, match, timeout, count)

    def log_text(self):
        lines = []
        with self._cond:
            reqs = list(self._requests)
            reps = list(self._reports)
            events = list(self._events)
        lines.append("requests (%d), seconds since the service was made:" % len(reqs))
        lines.extend("  " + r.describe(self.t0) for r in reqs)
        lines.append("reports (%d):" % len(reps))
        lines.extend("  %.3f %s %r" % (r.time - self.t0, r.host, r.data) for r in reps)
        if events:
            lines.append("events:")
            lines.extend("  %.3f %s" % (t - self.t0, e) for t, e in events)
        return "\n".join(lines)

    # -- life cycle --------------------------------------------------------

    def _context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        if self.cert == "rogue":
            ctx.load_cert_chain(self.pki.rogue_cert, self.pki.rogue_key)
        else:
            ctx.load_cert_chain(self.pki.server_cert, self.pki.server_key)
        ctx.set_alpn_protocols(["http/1.1"])
        return ctx

    @property
    def running(self):
        return bool(self._servers)

    def start(self):
        if self._servers:
            return self
        ctx = self._context()
        try:
            for port in self.tls_ports:
                self._servers.append(_Server(("", port), self, ctx))
            for port in self.plain_ports:
                self._servers.append(_Server(("", port), self, None))
        except OSError:
            self.stop()
            raise
        for server in self._servers:
            t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                 name="service:%d" % server.server_address[1], daemon=True)
            t.start()
            self._threads.append(t)
        self._event("listening on %s" % ", ".join(
            str(s.server_address[1]) for s in self._servers))
        return self

    def stop(self):
        servers, self._servers = self._servers, []
        for server in servers:
            server.shutdown()
            server.server_close()
            server.drop_connections()
        for t in self._threads:
            t.join(timeout=5)
        self._threads = []
        if servers:
            self._event("stopped")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
