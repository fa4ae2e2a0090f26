#!/usr/bin/env bash
# Runs COMMAND against a real Secret Service of its own: a private D-Bus
# session bus and an unlocked gnome-keyring, with HOME and the XDG folders
# in a fresh temporary folder (the user's own keyring is never touched) and
# no display. As in a desktop session, the bus's socket is
# $XDG_RUNTIME_DIR/bus. Nothing on that bus is started by D-Bus activation.
#
#   with_keyring.sh [--no-daemon] COMMAND [ARG...]
#
# --no-daemon: the bus only, with no Secret Service on it.
# COMMAND sees, besides the bus: TOLVA_KEYRING_PID (the daemon's process id),
# TOLVA_KEYRING_COLLECTION (the default collection's object path) and
# TOLVA_KEYRING_PASSWORD (the keyring's password). Exits with COMMAND's
# status, or 77 when the tools are missing.
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  mode=$1
  shift
  if [ "$mode" = daemon ]; then
    # --unlock creates the login keyring with this password and makes it the
    # default collection; it can return before the daemon owns its name.
    printf %s "$TOLVA_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    gdbus wait --session --timeout 10 org.freedesktop.secrets
    TOLVA_KEYRING_PID=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | sed 's/.* \([0-9]*\),.*/\1/')
    TOLVA_KEYRING_COLLECTION=$(gdbus call --session --dest org.freedesktop.secrets \
      --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default |
      sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
    export TOLVA_KEYRING_PID TOLVA_KEYRING_COLLECTION
  fi
  status=0
  "$@" || status=$?
  if [ -n "${TOLVA_KEYRING_PID:-}" ]; then
    # A test may have left the daemon stopped.
    kill -CONT "$TOLVA_KEYRING_PID" 2>/dev/null || true
    kill "$TOLVA_KEYRING_PID" 2>/dev/null || true
    # Let it finish writing its keyring before the folder goes.
    for _ in $(seq 50); do
      kill -0 "$TOLVA_KEYRING_PID" 2>/dev/null || break
      sleep 0.1
    done
  fi
  exit "$status"
fi

mode=daemon
if [ "${1:-}" = "--no-daemon" ]; then
  mode=bus
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: with_keyring.sh [--no-daemon] COMMAND [ARG...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null; then
    echo "with_keyring.sh: $tool is missing (tools/install-deps.sh installs it)" >&2
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolva-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$scratch/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export TOLVA_KEYRING_PASSWORD="tolva-test-keyring"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
status=0
dbus-run-session --config-file="$scratch/session.conf" -- "$0" --inner "$mode" "$@" || status=$?
exit "$status"
