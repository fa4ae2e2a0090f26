"""Reading what a web view shows, through WebKit's remote inspector.

Some pages cannot report to the test service (the shell's offline page is
loaded from a string and only retries). WebKitGTK serves its remote inspector
over HTTP + WebSocket when the UI process starts with
WEBKIT_INSPECTOR_HTTP_SERVER=<address>:<port>; every web view is then listed
as a target, and Runtime.evaluate runs an expression in its page. The harness
sets that variable (loopback, inside the case's namespace) only for the shells
it wants to look into; the shell itself is unchanged.

Wire format: the target list is an HTML page at "/" whose buttons open
"/socket/<connection>/<target>/WebPage"; that WebSocket speaks the inspector
protocol of a page target, so page commands go inside
Target.sendMessageToTarget and their answers come back in
Target.dispatchMessageFromTarget.
"""

import base64
import html
import json
import os
import re
import socket
import struct
import time
import urllib.request


class InspectorError(RuntimeError):
    pass


class Target:
    def __init__(self, socket_path, url, name):
        self.socket_path = socket_path
        self.url = url
        self.name = name

    def __repr__(self):
        return "<Target %s %s>" % (self.socket_path, self.url)


class WebSocket:
    """A minimal RFC 6455 client for text frames (enough for the inspector)."""

    def __init__(self, host, port, path, timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key))
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("inspector closed the WebSocket handshake")
            head += chunk
        head, self._buf = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise InspectorError("no WebSocket upgrade: %r" % head[:200])

    def send(self, text):
        data = text.encode("utf-8")
        header = bytearray([0x81])
        n = len(data)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header.append(0x80 | 126)
            header += struct.pack(">H", n)
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", n)
        mask = os.urandom(4)
        header += mask
        self.sock.sendall(bytes(header) + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self._buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise InspectorError("inspector closed the WebSocket")
            self._buf += chunk
        out, self._buf = self._buf[:n], self._buf[n:]
        return out

    def recv(self, timeout):
        """The next text message, or None after timeout."""
        self.sock.settimeout(timeout)
        message = b""
        try:
            while True:
                b0, b1 = self._read(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack(">H", self._read(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self._read(8))[0]
                mask = self._read(4) if b1 & 0x80 else None
                payload = self._read(n)
                if mask:
                    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
                opcode = b0 & 0x0F
                if opcode == 0x8:
                    raise InspectorError("inspector closed the WebSocket")
                if opcode == 0x9:  # ping
                    continue
                if opcode in (0x0, 0x1, 0x2):
                    message += payload
                    if b0 & 0x80:
                        return message.decode("utf-8", "replace")
        except socket.timeout:
            return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class PageSession:
    """An inspector session on one page target."""

    def __init__(self, host, port, target, timeout=10):
        self.ws = WebSocket(host, port, target.socket_path, timeout)
        self.target = target
        self._next = 0
        self.target_id = None
        deadline = time.monotonic() + timeout
        while self.target_id is None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise InspectorError("no page target announced on " + target.socket_path)
            msg = self.ws.recv(left)
            if msg is None:
                continue
            data = json.loads(msg)
            if data.get("method") == "Target.targetCreated":
                info = data["params"]["targetInfo"]
                if info.get("type") == "page":
                    self.target_id = info["targetId"]

    def command(self, method, params=None, timeout=10):
        self._next += 1
        inner_id = self._next
        inner = json.dumps({"id": inner_id, "method": method, "params": params or {}})
        self._next += 1
        self.ws.send(json.dumps({"id": self._next, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target_id, "message": inner}}))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise InspectorError("no answer to %s within %d s" % (method, timeout))
            msg = self.ws.recv(left)
            if msg is None:
                continue
            data = json.loads(msg)
            if data.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(data["params"]["message"])
            if answer.get("id") != inner_id:
                continue
            if "error" in answer:
                raise InspectorError("%s: %s" % (method, answer["error"]))
            return answer.get("result", {})

    def evaluate(self, expression, timeout=10):
        """The value of a JavaScript expression in the page (JSON values)."""
        result = self.command("Runtime.evaluate",
                              {"expression": expression, "returnByValue": True}, timeout)
        if result.get("wasThrown"):
            raise InspectorError("%s threw: %r" % (expression, result.get("result")))
        return result.get("result", {}).get("value")

    def close(self):
        self.ws.close()


class Inspector:
    """The remote inspector of one shell process, at host:port."""

    def __init__(self, host, port):
        self.host = host
        self.port = port

    def targets(self, timeout=5):
        try:
            with urllib.request.urlopen("http://%s:%d/" % (self.host, self.port),
                                        timeout=timeout) as r:
                page = r.read().decode("utf-8", "replace")
        except OSError:
            return []
        found = []
        for row in re.findall(r"<tr>(.*?)</tr>", page, re.S):
            sock = re.search(r"'(/socket/\d+/\d+/WebPage)'", row) or \
                re.search(r"(/socket/\d+/\d+/WebPage)", row)
            url = re.search(r'class="targeturl">(.*?)</div>', row, re.S)
            name = re.search(r'class="targetname">(.*?)</div>', row, re.S)
            if sock:
                found.append(Target(sock.group(1), html.unescape(url.group(1)) if url else "",
                                    html.unescape(name.group(1)) if name else ""))
        return found

    def wait_for_target(self, match=None, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            for t in self.targets():
                if match is None or match(t):
                    return t
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.25)

    def session(self, target, timeout=10):
        return PageSession(self.host, self.port, target, timeout)

    def evaluate(self, expression, match=None, timeout=20):
        """Evaluates in the first target matching `match` (any target when
        None); raises InspectorError when there is none in time."""
        target = self.wait_for_target(match, timeout)
        if target is None:
            raise InspectorError("no inspectable page within %d s" % timeout)
        s = self.session(target)
        try:
            return s.evaluate(expression)
        finally:
            s.close()
