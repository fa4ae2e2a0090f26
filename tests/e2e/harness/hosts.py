"""Names that resolve inside a case's namespace (and nowhere else).

Every name here is in the hosts file mounted over /etc/hosts and in the test
service's certificate. All addresses are loopback addresses of the private
network namespace; the test service listens on all of them.
"""

SERVICE_HOST = "app.tolva.io"
SECOND_HOST = "play.tolva.io"
FOREIGN_HOST = "foreign.example"

# address -> names
HOSTS = {
    "127.0.0.1": [
        "app.tolva.io",
        "play.tolva.io",
        "tolva.io",
        "www.tolva.io",
        "sub.tolva.io",
        "a.b.tolva.io",
        "evil.tolva.io",
        # suffix look-alike: not a subdomain of tolva.io
        "eviltolva.io",
    ],
    "127.0.0.2": [
        "foreign.example",
        "other.example",
        # a foreign host whose name starts like the service host
        "app.tolva.io.foreign.example",
    ],
}

ALL_NAMES = [name for names in HOSTS.values() for name in names]


def hosts_file_text():
    lines = ["127.0.0.1 localhost", "::1 localhost"]
    for address, names in HOSTS.items():
        lines.append(address + " " + " ".join(names))
    return "\n".join(lines) + "\n"
