#!/usr/bin/env bash
# Builds the fuzz targets (clang, build-fuzz) and runs each over its seed
# corpus in fuzz/corpus/<target>/, several at once.
#
#   tools/fuzz.sh [--seconds N] [--keep] [target...]
#
# N seconds per target (default 300). The inputs a run adds go to a fresh
# folder under build-fuzz/runs/, never into the committed seeds; --keep
# keeps them there for the next run instead (a long campaign grows its own
# corpus). Inputs that break a target are saved under build-fuzz/findings/.
# Prints one line per target with its executions and exits non-zero when
# any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
keep=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DTOLVA_FUZZ=ON -DTOLVA_BUILD_SHELL=OFF \
  -DTOLVA_BUILD_BENCH=OFF >/dev/null
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(ls fuzz/corpus)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

run_one() {
  local target=$1 seconds=$2 keep=$3
  local runs=build-fuzz/runs/$target findings=build-fuzz/findings/$target
  [ "$keep" -eq 1 ] || rm -rf "$runs"
  mkdir -p "$runs" "$findings"
  local dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=("-dict=fuzz/dict/$target.dict")
  local log=build-fuzz/runs/$target.log
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" "$runs" "fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    printf '%-18s %12s executions in %ss, no fault\n' "$target" "${executions:-?}" "$seconds"
  else
    printf '%-18s FAULT after %s executions (exit %s); input saved in %s, log %s\n' \
      "$target" "${executions:-?}" "$status" "$findings" "$log"
    grep -m 5 -E 'property broken|ERROR: |SUMMARY: ' "$log" | sed 's/^/    /'
    return 1
  fi
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$keep"
