#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent:
# apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  libicu-dev nlohmann-json3-dev libsimdjson-dev libexpected-dev libbrotli-dev brotli
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth openbox x11-utils
  iproute2 util-linux openssl python3 nodejs imagemagick curl fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
