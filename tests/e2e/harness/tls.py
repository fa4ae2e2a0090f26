"""A throw-away certificate authority and one server certificate, made per run.

The CA exists only in the run's temporary folder; the namespace set-up appends
it to a copy of the system bundle and mounts that copy over the system path,
so WebKit (glib-networking) and libcurl inside the namespace trust the test
service while nothing outside the namespace ever does.
"""

import os
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _openssl(*args, cwd):
    proc = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True,
                          text=True, timeout=60)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed:\n%s" % (" ".join(args), proc.stderr))


class TestPki:
    """Files of the test CA and of a server certificate for `names`."""

    def __init__(self, folder, names):
        self.folder = folder
        self.names = list(names)
        self.ca_key = os.path.join(folder, "ca.key")
        self.ca_cert = os.path.join(folder, "ca.crt")
        self.server_key = os.path.join(folder, "server.key")
        self.server_cert = os.path.join(folder, "server.crt")
        # A second, never-trusted CA and certificate for the same names, for
        # cases that need a TLS failure with an otherwise healthy service.
        self.rogue_key = os.path.join(folder, "rogue.key")
        self.rogue_cert = os.path.join(folder, "rogue.crt")
        self.bundle = os.path.join(folder, "ca-certificates.crt")

    def create(self, system_bundle=SYSTEM_BUNDLE):
        os.makedirs(self.folder, exist_ok=True)
        self._make_ca("ca", "Tolva E2E Test CA")
        self._make_server("server", "ca")
        self._make_ca("rogue-ca", "Untrusted E2E CA")
        self._make_server("rogue", "rogue-ca")
        with open(self.bundle, "wb") as out:
            if os.path.exists(system_bundle):
                with open(system_bundle, "rb") as sys_bundle:
                    data = sys_bundle.read()
                out.write(data)
                if data and not data.endswith(b"\n"):
                    out.write(b"\n")
            with open(self.ca_cert, "rb") as ca:
                out.write(ca.read())
        return self

    def _make_ca(self, stem, subject):
        d = self.folder
        _openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout",
                 "-out", stem + ".key", cwd=d)
        _openssl("req", "-x509", "-new", "-key", stem + ".key", "-sha256",
                 "-days", "3", "-subj", "/CN=" + subject,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 "-out", stem + ".crt", cwd=d)

    def _make_server(self, stem, ca_stem):
        d = self.folder
        ext = os.path.join(d, stem + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n")
            f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
            f.write("extendedKeyUsage=serverAuth\n")
            f.write("subjectAltName=" + ",".join(
                ("IP:" + n) if n[0].isdigit() else ("DNS:" + n)
                for n in self.names) + "\n")
        _openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout",
                 "-out", stem + ".key", cwd=d)
        _openssl("req", "-new", "-key", stem + ".key", "-subj",
                 "/CN=" + self.names[0], "-out", stem + ".csr", cwd=d)
        _openssl("x509", "-req", "-in", stem + ".csr", "-CA", ca_stem + ".crt",
                 "-CAkey", ca_stem + ".key", "-CAcreateserial", "-days", "2",
                 "-sha256", "-extfile", ext, "-out", stem + ".crt", cwd=d)
