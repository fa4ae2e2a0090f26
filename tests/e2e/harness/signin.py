"""The service's sign-in endpoints for the shared sign-in, served by the
loopback test service, and the shared record in the session's keyring.

`SigninService(service)` answers
  POST /api/auth/refresh        {"refreshToken": R} -> {"token", "refreshToken"}
  POST /api/sso/ticket          Bearer access       -> {"ticket"}
  POST /api/sso/client-session  {"ticket": T}       -> {"user": {"id"}, "token", "refreshToken"}
  POST /api/auth/logout         {"everywhere", "refreshToken"}
  GET  /api/sso/session?ticket=T&next=P  sets the cookie "tl_session" and redirects to P
with tokens it issued itself: a refresh token is valid once (refreshing
renews it), a ticket once, an access token for minting. `refuse[path] =
status` makes an endpoint answer that status instead.
"""

import itertools
import json
import subprocess
import threading
import urllib.parse

from .service import Response

VAULT_SERVICE = "zz.tolva.desktop.signin"
VAULT_USER = "shared"


def _json(value, status=200):
    return Response(json.dumps(value), status=status, content_type="application/json")


class SigninService:
    def __init__(self, service, user_id="e2e-user"):
        self.user_id = user_id
        self.refuse = {}
        self._lock = threading.Lock()
        self._counter = itertools.count(1)
        self.refresh_tokens = set()
        self.access_tokens = set()
        self.tickets = set()
        self.sessions = set()   # cookie values handed out by the session page
        self.logged_out = []    # refresh tokens logged out everywhere
        for path, handler in (("/api/auth/refresh", self._refresh),
                              ("/api/sso/ticket", self._ticket),
                              ("/api/sso/client-session", self._client_session),
                              ("/api/auth/logout", self._logout),
                              ("/api/sso/session", self._session)):
            service.route(path, self._guarded(path, handler))

    def _next(self, kind):
        return "%s-%06d-0123456789abcdef" % (kind, next(self._counter))

    def issue_refresh_token(self):
        with self._lock:
            token = self._next("refresh")
            self.refresh_tokens.add(token)
            return token

    def issue_ticket(self):
        with self._lock:
            ticket = self._next("ticket")
            self.tickets.add(ticket)
            return ticket

    def issue_access_token(self):
        with self._lock:
            token = self._next("access")
            self.access_tokens.add(token)
            return token

    def _guarded(self, path, handler):
        def answer(req):
            status = self.refuse.get(path)
            if status is not None:
                return Response("", status=status, content_type="text/plain")
            return handler(req)
        return answer

    def _body(self, req):
        try:
            return json.loads(req.body.decode("utf-8"))
        except ValueError:
            return {}

    def _refresh(self, req):
        token = self._body(req).get("refreshToken")
        with self._lock:
            if token not in self.refresh_tokens:
                return _json({"error": "unknown refresh token"}, 401)
            self.refresh_tokens.discard(token)
        access = self.issue_access_token()
        return _json({"token": access, "refreshToken": self.issue_refresh_token()})

    def _ticket(self, req):
        auth = req.header("Authorization") or ""
        access = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        with self._lock:
            if access not in self.access_tokens:
                return _json({"error": "not signed in"}, 401)
        return _json({"ticket": self.issue_ticket()})

    def _client_session(self, req):
        ticket = self._body(req).get("ticket")
        with self._lock:
            if ticket not in self.tickets:
                return _json({"error": "unknown ticket"}, 401)
            self.tickets.discard(ticket)
        return _json({"user": {"id": self.user_id}, "token": self.issue_access_token(),
                      "refreshToken": self.issue_refresh_token()})

    def _logout(self, req):
        token = self._body(req).get("refreshToken")
        with self._lock:
            self.logged_out.append(token)
            self.refresh_tokens.discard(token)
        return Response(b"", status=204, content_type=None)

    def _session(self, req):
        query = urllib.parse.parse_qs(req.query)
        ticket = (query.get("ticket") or [""])[0]
        nxt = (query.get("next") or ["/"])[0]
        with self._lock:
            valid = ticket in self.tickets
            self.tickets.discard(ticket)
        headers = {"Location": nxt if nxt.startswith("/") else "/"}
        if valid:
            cookie = self._next("session")
            with self._lock:
                self.sessions.add(cookie)
            headers["Set-Cookie"] = "tl_session=%s; Path=/; Secure; HttpOnly; Max-Age=3600" % cookie
        return Response(b"", status=302, content_type=None, headers=headers)


# -- the shared record in the session's Secret Service --------------------

def _secret_tool(session, *args, stdin=None, timeout=15):
    return subprocess.run(["secret-tool", *args], input=stdin, env=session.base_env(),
                          capture_output=True, text=True, timeout=timeout)


def store_record_text(session, text):
    """Stores `text` as the shared record's password, as another shell would:
    with the attributes the shells write (the generic schema's name among
    them), so that a shell's write replaces this item."""
    p = _secret_tool(session, "store", "--label=Tolva shared sign-in",
                     "xdg:schema", "org.freedesktop.Secret.Generic",
                     "service", VAULT_SERVICE, "username", VAULT_USER, stdin=text)
    if p.returncode != 0:
        raise RuntimeError("secret-tool store failed: " + p.stderr)


def store_record(session, user_id, refresh_token, updated_at=1700000000000):
    store_record_text(session, json.dumps(
        {"v": 1, "user_id": user_id, "refresh_token": refresh_token, "updated_at": updated_at},
        separators=(",", ":")))


def read_record_text(session):
    """The stored password, or None when there is none. Fails when the keyring
    holds more than one item for the record."""
    p = _secret_tool(session, "search", "--all", "service", VAULT_SERVICE, "username", VAULT_USER)
    if sum(1 for line in p.stdout.splitlines() if line.startswith("secret = ")) > 1:
        raise AssertionError("more than one item holds the shared record:\n" + p.stdout)
    p = _secret_tool(session, "lookup", "service", VAULT_SERVICE, "username", VAULT_USER)
    return p.stdout if p.returncode == 0 and p.stdout else None


def read_record(session):
    text = read_record_text(session)
    return json.loads(text) if text else None
