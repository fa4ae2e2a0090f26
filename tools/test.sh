#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end tests under
# AddressSanitizer and UndefinedBehaviorSanitizer first, then short runs of
# the fuzz targets, then the whole suite on the normal build. The last line
# printed is ctest's summary of the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DTOLVA_SANITIZE=ON -DTOLVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --test-dir build-asan -L 'unit|signin' -j "$jobs" --output-on-failure
# The end-to-end cases against the sanitizer build of the shell (the engine's
# own processes are not instrumented). A case fails on any sanitizer report
# in the shell's output; leaks are checked at a normal exit, less what the
# platform libraries keep until the end.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/e2e/lsan-platform.supp:print_suppressions=0 \
  ctest --test-dir build-asan -L e2e -j "$jobs" --output-on-failure

# Every parser of outside input under libFuzzer for a few seconds, over its
# seed corpus (tools/fuzz.sh --seconds 600 for a longer campaign).
tools/fuzz.sh --seconds 5

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
