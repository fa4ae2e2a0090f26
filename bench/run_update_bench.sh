#!/usr/bin/env bash
# Streaming an installer from page JavaScript into the shell, in the real
# engine: bare_channel --update (the engine's floor: the same page and
# bodies against a scheme handler that answers null at once) and
# update_roundtrip (the whole framework and the shell's update commands),
# alternately, each under its own xvfb-run, for a number of rounds; then
# update_bench in process. Prints every run's result lines and the median
# over rounds of each rate with the ratio update/bare. A report: it fails
# on nothing but a missing program.
#
#   bench/run_update_bench.sh BUILD_DIR [--rounds R] [--mib M] [--warmup W]
#
# Target: the update stream at >= 0.8x the bare channel's rate for the
# same 1 MiB Base64 bodies (MB = 10^6 bytes of Base64 text).
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [--rounds R] [--mib M] [--warmup W]" >&2
  exit 2
fi
build=$1
shift
rounds=5 mib=64 warmup=50
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for program in bare_channel update_roundtrip update_bench; do
  if [ ! -x "$build/bench/$program" ]; then
    echo "missing $build/bench/$program: build it first" >&2
    exit 2
  fi
done

# Profiles, caches and the download stay in a folder of this run.
scratch=$(mktemp -d /tmp/update-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tmp"
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config
export TMPDIR=$scratch/tmp GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
unset WAYLAND_DISPLAY
plan=(--warmup "$warmup" --calls 0 --big "$mib")

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "rounds: $rounds; installer: $mib MiB in 1 MiB Base64 chunks; temporary directory on $(df --output=fstype "$TMPDIR" | tail -1)"
results=$scratch/results
: >"$results"
for round in $(seq 1 "$rounds"); do
  echo "--- round $round"
  for run in "bare_channel --update" "update_roundtrip"; do
    # shellcheck disable=SC2086
    out=$(xvfb-run -a -s "-screen 0 1280x800x24" "$build"/bench/$run "${plan[@]}" 2>"$scratch/err")
    code=$?
    echo "$out" | grep '^result ' | tee -a "$results"
    [ $code -eq 0 ] || { echo "note: $run exited with $code:"; tail -20 "$scratch/err" | sed 's/^/  /'; }
  done
done

echo "--- in process"
"$build/bench/update_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median' | tee "$scratch/inprocess"

echo "--- summary (median over rounds; MB/s of Base64 text)"
awk '
  function field(name,   i, kv) {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
    return ""
  }
  function median(key,   n, i, j, t, v) {
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = values[key, i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n == 0 ? 0 : (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2)
  }
  $1 == "result" && field("kind") == "1mib" {
    c = field("channel")
    values[c, "chunk", ++count[c, "chunk"]] = field("median_MBps")
    values[c, "stream", ++count[c, "stream"]] = field("mean_MBps")
    values[c, "us", ++count[c, "us"]] = field("median_us")
  }
  END {
    printf "%-12s %16s %18s %20s\n", "", "chunk median us", "chunk median MB/s", "whole stream MB/s"
    split("bare-update update", names, " ")
    for (i = 1; i <= 2; i++) {
      c = names[i]
      printf "%-12s %16.0f %18.1f %20.1f\n", c, median(c SUBSEP "us"), median(c SUBSEP "chunk"), median(c SUBSEP "stream")
    }
    b = median("bare-update" SUBSEP "stream"); u = median("update" SUBSEP "stream")
    if (b > 0) printf "update/bare, whole stream: %.2fx (target >= 0.8x): %s\n", u / b, (u / b >= 0.8 ? "met" : "missed")
    b = median("bare-update" SUBSEP "chunk"); u = median("update" SUBSEP "chunk")
    if (b > 0) printf "update/bare, chunk median: %.2fx\n", u / b
  }
' "$results"
exit 0
