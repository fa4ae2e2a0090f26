#!/usr/bin/env bash
# Builds the shell and starts it; without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target tolva_duomir
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/src/tolva_duomir "$@"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" build/src/tolva_duomir "$@"
