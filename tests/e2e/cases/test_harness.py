"""Self-test of the end-to-end harness: the namespace, the test service, the
display and the session work, without the shell. WebKit's own sample
browser checks that a WebKit web view trusts the test CA and reaches both
loopback addresses."""

import os
import socket
import ssl
import subprocess
import time
import unittest

from harness import case, hosts, namespace, pages
from harness.display import parse_ppm
from harness.proc import Process
from harness.service import Response

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def curl(*args, timeout=20):
    return subprocess.run(["curl", "-sS", "--max-time", "10", *args],
                          capture_output=True, text=True, timeout=timeout)


class NamespaceTest(case.ShellCase):
    def test_test_names_resolve_to_loopback(self):
        for address, names in hosts.HOSTS.items():
            for name in names:
                with self.subTest(name=name):
                    p = subprocess.run(["getent", "ahostsv4", name], capture_output=True,
                                       text=True, timeout=10)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertEqual({line.split()[0] for line in p.stdout.splitlines()},
                                     {address})

    def test_test_names_do_not_resolve_outside(self):
        probe = namespace.outside("true")
        if probe.returncode != 0:
            # entering the outer namespaces needs root there
            self.skipTest("cannot look outside: " + probe.stderr.strip())
        p = namespace.outside("getent", "hosts", hosts.SERVICE_HOST)
        self.assertNotEqual(p.returncode, 0, "app.tolva.io resolves outside: " + p.stdout)
        p = namespace.outside("cat", "/etc/hosts")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("tolva.io", p.stdout)
        with open(case.RUN.namespace.pki.ca_cert) as f:
            ca_pem = f.read().strip()
        with open("/etc/ssl/certs/ca-certificates.crt") as f:
            self.assertIn(ca_pem, f.read(), "the test CA is trusted inside")
        p = namespace.outside("cat", "/etc/ssl/certs/ca-certificates.crt")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn(ca_pem, p.stdout, "the test CA is trusted outside")
        p = namespace.outside("ls", "-a", "/tmp/.X11-unix")
        self.assertNotIn("X" + self.display.name[1:], p.stdout.split(),
                         "the case's X socket shows outside")

    def test_only_loopback_and_no_route_off_the_machine(self):
        links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True,
                               timeout=10).stdout
        self.assertEqual([line.split(":")[1].strip() for line in links.splitlines()], ["lo"])
        routes = subprocess.run(["ip", "-4", "route", "show", "table", "all"],
                                capture_output=True, text=True, timeout=10).stdout
        self.assertNotIn("default", routes)

    def test_other_names_fail_to_resolve(self):
        started = time.monotonic()
        p = subprocess.run(["getent", "hosts", "tolva.invalid"], capture_output=True,
                           timeout=30)
        self.assertNotEqual(p.returncode, 0)
        self.assertLess(time.monotonic() - started, 15, "a failed lookup should not hang")


class ServiceTest(case.ShellCase):
    def test_curl_trusts_the_service_through_the_system_bundle(self):
        self.service.route("/", "<p>launcher</p>")
        for name in (hosts.SERVICE_HOST, hosts.SECOND_HOST, "a.b.tolva.io", hosts.FOREIGN_HOST):
            with self.subTest(name=name):
                p = curl("https://%s/" % name)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout, "<p>launcher</p>")

    def test_untrusted_certificate_is_rejected(self):
        self.service.stop()
        rogue = case.Service(case.RUN.namespace.pki, cert="rogue").start()
        self.addCleanup(rogue.stop)
        p = curl("https://app.tolva.io/")
        self.assertEqual(p.returncode, 60, p.stderr)  # peer certificate not trusted

    def test_requests_are_recorded(self):
        self.service.route("/api/echo", lambda req: Response(req.body, content_type="text/plain"))
        p = curl("-X", "PUT", "-H", "X-Probe: 42", "--data-binary", "hello",
                 "https://play.tolva.io/api/echo?a=1&b=%22")
        self.assertEqual(p.stdout, "hello", p.stderr)
        req = self.expect_request({"method": "PUT"}, timeout=5)
        self.assertEqual(req.host, "play.tolva.io")
        self.assertEqual(req.port, 443)
        self.assertEqual(req.target, "/api/echo?a=1&b=%22")
        self.assertEqual(req.path, "/api/echo")
        self.assertEqual(req.header("x-probe"), "42")
        self.assertEqual(req.body, b"hello")
        self.assertTrue(req.tls)

    def test_routes_per_host_and_unknown_paths(self):
        self.service.route("/x", "any host")
        self.service.route("/x", "only play", host="play.tolva.io")
        self.assertEqual(curl("https://app.tolva.io/x").stdout, "any host")
        self.assertEqual(curl("https://play.tolva.io/x").stdout, "only play")
        p = curl("-o", "/dev/null", "-w", "%{http_code}", "https://app.tolva.io/nothing")
        self.assertEqual(p.stdout, "404")

    def test_reports_are_collected(self):
        p = curl("-H", "Content-Type: text/plain", "--data-binary", '{"tag":"t","n":1}',
                 "https://foreign.example/__report")
        self.assertEqual(p.returncode, 0, p.stderr)
        rep = self.expect_report({"tag": "t"}, timeout=5)
        self.assertEqual(rep["n"], 1)
        self.assertEqual(rep.host, "foreign.example")
        self.assertIsNone(self.service.wait_for_report({"tag": "t"}, timeout=0.5, count=2))
        self.assertEqual(self.service.requests(), [], "reports are not page requests")

    def test_stop_refuses_and_start_serves_again(self):
        self.service.route("/ping", "pong")
        # an open keep-alive connection must not outlive stop()
        ctx = ssl.create_default_context()
        conn = ctx.wrap_socket(socket.create_connection(("app.tolva.io", 443), timeout=5),
                               server_hostname="app.tolva.io")
        conn.sendall(b"GET /ping HTTP/1.1\r\nHost: app.tolva.io\r\n\r\n")
        data = b""
        while not data.endswith(b"pong"):
            chunk = conn.recv(4096)
            self.assertTrue(chunk, "connection closed early: %r" % data)
            data += chunk
        self.service.stop()
        conn.settimeout(5)
        try:
            self.assertEqual(conn.recv(4096), b"")
        except (ssl.SSLError, ConnectionResetError):
            pass
        conn.close()
        p = curl("https://app.tolva.io/ping")
        self.assertEqual(p.returncode, 7, "connection refused expected: " + p.stderr)
        self.service.start()
        self.assertEqual(curl("https://app.tolva.io/ping").stdout, "pong")
        self.service.stop()
        self.service.start()
        self.assertEqual(curl("https://app.tolva.io/ping").stdout, "pong")
        self.assertEqual(len(self.service.requests({"path": "/ping"})), 3)

    def test_extra_and_plain_ports(self):
        self.service.stop()
        svc = case.Service(case.RUN.namespace.pki, tls_ports=(443, 4443), plain_ports=(8080,))
        svc.start()
        self.addCleanup(svc.stop)
        svc.route("/p", "ok")
        self.assertEqual(curl("https://app.tolva.io:4443/p").stdout, "ok")
        self.assertEqual(curl("http://app.tolva.io:8080/p").stdout, "ok")
        self.assertEqual([(r.port, r.tls) for r in svc.requests()], [(4443, True), (8080, False)])


class DisplayTest(case.ShellCase):
    def test_window_manager_and_screenshot(self):
        self.assertRegex(self.display.name, r"^:\d+$")
        out = self.display.xprop("-root", "_NET_SUPPORTING_WM_CHECK")
        self.assertIn("window id", out)
        supported = self.display.xprop("-root", "_NET_SUPPORTED")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", supported)
        path = self.screenshot("root")
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        w, h, rgb = self.display.pixels()
        self.assertEqual((w, h), self.display.size)
        self.assertEqual(len(rgb), w * h * 3)

    def test_parse_ppm(self):
        w, h, rgb = parse_ppm(b"P6\n# c\n2 1\n255\n\x01\x02\x03\x04\x05\x06")
        self.assertEqual((w, h, rgb), (2, 1, b"\x01\x02\x03\x04\x05\x06"))

    def test_session_bus_answers(self):
        p = subprocess.run(["dbus-send", "--session", "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.GetId"],
                           env=self.session.base_env(), capture_output=True, text=True,
                           timeout=10)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(self.session.bus_address.startswith("unix:path=" + self.session.runtime))
        self.assertEqual(os.stat(self.session.runtime).st_mode & 0o777, 0o700)

    def test_keyring_on_the_session_bus(self):
        self.assertFalse(self.session.name_has_owner("org.freedesktop.secrets"))
        self.session.start_keyring()
        p = self.session.bus_call(
            "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
            "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection",
            "string:Locked")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("boolean false", p.stdout, "the login keyring is locked")
        keyrings = os.path.join(self.session.dirs["XDG_DATA_HOME"], "keyrings")
        self.assertIn("login.keyring", os.listdir(keyrings))

    def test_stop_ends_the_whole_process_group(self):
        p = Process(["sh", "-c", "sleep 300 & echo $! ; sleep 300"], stdout=subprocess.PIPE)
        grandchild = int(p.popen.stdout.readline())
        p.popen.stdout.close()
        p.stop(grace=2)
        self.assertIsNotNone(p.returncode)
        gone = self.wait_until(lambda: not _alive(grandchild), timeout=5)
        self.assertTrue(gone, "a child of the stopped process is still running")


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@unittest.skipUnless(os.access(MINIBROWSER, os.X_OK), "WebKit's MiniBrowser is not installed")
class WebKitTest(case.ShellCase):
    def test_webkit_trusts_the_test_ca_and_reaches_both_addresses(self):
        frame = pages.probe_page("frame")
        self.service.route("/frame", frame, host=hosts.FOREIGN_HOST)
        self.service.route("/panel", pages.probe_page(
            "panel", body='<iframe src="https://foreign.example/frame"></iframe>'))
        browser = self.start_shell("https://app.tolva.io/panel", binary=MINIBROWSER)
        panel = self.expect_report({"tag": "panel"}, timeout=30)
        self.assertEqual(panel["href"], "https://app.tolva.io/panel")
        self.assertTrue(panel["top"])
        self.assertFalse(panel["has_panel_url"], "MiniBrowser injects nothing")
        frame = self.expect_report({"tag": "frame"}, timeout=15)
        self.assertEqual(frame.host, hosts.FOREIGN_HOST)
        self.assertFalse(frame["top"])
        window = self.main_window(browser, timeout=10)
        self.assertTrue(self.wait_until(lambda: window.title == "panel", timeout=10),
                        "title is %r" % window.title)
        self.screenshot("minibrowser")

    def test_webkit_rejects_the_untrusted_certificate(self):
        self.service.stop()
        rogue = case.Service(case.RUN.namespace.pki, cert="rogue")
        rogue.route("/panel", pages.probe_page("panel"))
        rogue.start()
        self.addCleanup(rogue.stop)
        browser = self.start_shell("https://app.tolva.io/panel", binary=MINIBROWSER)
        self.main_window(browser, timeout=20)
        failed = self.wait_until(lambda: "TLS handshake" in rogue.log_text(), timeout=20)
        self.assertTrue(failed, rogue.log_text())
        self.assertEqual(rogue.requests(), [])


class SanitizerReportTest(case.ShellCase):
    """A sanitizer's report on the shell's standard error is found (and
    would fail the case once the shell has stopped); ordinary output is not."""

    def fake_shell(self, stderr_text):
        script = os.path.join(self.tmp, "fake-shell")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%s' >&2\n" % stderr_text.replace("'", "'\\''"))
        os.chmod(script, 0o755)
        shell = self.start_shell(binary=script)
        shell.wait_exit(10)
        self.shells.remove(shell)  # judged here, not by the case's own check
        return shell.sanitizer_report()

    def test_reports_are_found(self):
        # (every run of the test appends to one stderr file: clean first)
        self.assertIsNone(self.fake_shell("dropped a command call without this run's invoke key: x\n"))
        for text in ("==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n",
                     "==12==ERROR: LeakSanitizer: detected memory leaks\n",
                     "src/x.cpp:3:7: runtime error: signed integer overflow\n"):
            with self.subTest(text=text):
                self.assertIn(text.strip(), self.fake_shell(text) or "")
