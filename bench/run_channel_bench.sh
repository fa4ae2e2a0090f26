#!/usr/bin/env bash
# Round trip of page calls in the real engine: the bare scheme handler
# (bare_channel) and the whole framework (channel_roundtrip), one after the
# other, each under its own xvfb-run, for a number of rounds; then the
# update chunk's decode and append in process (update_bench). Prints every
# run's result lines and a summary with the ratios full/bare. Builds
# nothing and fails on nothing but a missing program: it is a report.
#
#   bench/run_channel_bench.sh BUILD_DIR [--rounds R] [--calls N] [--big M] [--emit E] [--update MIB] [--warmup W] [--timeout S]
#
# Targets: trivial-call median full/bare <= 1.3; 1 MiB string arguments,
# through a shell command (tts_speak) and through the event group's emit
# (to no listener and to one), and a 64 MiB installer streamed in 1 MiB
# Base64 chunks through tolva_update_chunk, >= 0.8x the bare channel's
# rate of the same round (MB = 10^6 bytes).
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [--rounds R] [--calls N] [--big M] [--emit E] [--update MIB] [--warmup W] [--timeout S]" >&2
  exit 2
fi
build=$1
shift
rounds=5
pass=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) pass+=("$1"); shift ;;
  esac
done

bare=$build/bench/bare_channel
full=$build/bench/channel_roundtrip
for program in "$bare" "$full"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build the targets bare_channel and channel_roundtrip first" >&2
    exit 2
  fi
done

# The programs' profiles, caches and the update's download go to a folder
# of this run, never to the user's own; the desktop's settings and
# accessibility bus stay out.
scratch=$(mktemp -d /tmp/channel-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tmp"
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config TMPDIR=$scratch/tmp
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
unset WAYLAND_DISPLAY

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "rounds: $rounds; program arguments: ${pass[*]:-(defaults)}"

results=$scratch/results
: >"$results"
run_one() {
  local name=$1 program=$2 log=$scratch/$1.$3.err
  local out
  out=$(xvfb-run -a -s "-screen 0 1280x800x24" "$program" "${pass[@]}" 2>"$log")
  local code=$?
  if [ -n "$out" ]; then
    echo "$out"
    echo "$out" | grep '^result ' >>"$results"
  fi
  if [ $code -ne 0 ]; then
    echo "note: $name exited with $code; its messages:"
    sed 's/^/  /' "$log" | tail -20
  fi
}

for round in $(seq 1 "$rounds"); do
  echo "--- round $round"
  run_one bare "$bare" "$round"
  run_one full "$full" "$round"
done

if [ -x "$build/bench/update_bench" ]; then
  echo "--- update chunk in process (1 MiB of Base64; median of 5)"
  "$build/bench/update_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep '_median' | tee "$scratch/in_process"
fi

echo "--- summary (median over rounds of each run's figure)"
awk '
  function field(name,   i, kv) {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
    return ""
  }
  function median(key,   n, i, j, t, v) {
    n = count[key]
    if (n == 0) return ""
    for (i = 1; i <= n; i++) v[i] = values[key, i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function add(key, value) { if (value != "") values[key, ++count[key]] = value + 0 }
  $1 == "result" {
    c = field("channel"); k = field("kind")
    if (k == "trivial") { add(c SUBSEP "tmed", field("median_us")); add(c SUBSEP "tp99", field("p99_us")); add(c SUBSEP "cps", field("calls_per_s")) }
    if (k == "1mib") {
      add(c SUBSEP "bmed", field("median_us")); add(c SUBSEP "bp99", field("p99_us"))
      add(c SUBSEP "mbps", field("median_MBps")); add(c SUBSEP "bmean", field("mean_MBps"))
    }
    if (k == "emit_quiet" || k == "emit_heard") add(c SUBSEP k, field("mean_MBps"))
    if (k == "update") { add(c SUBSEP "update", field("mean_MBps")); add(c SUBSEP "umed", field("median_us")) }
  }
  function ratio(label, full, bare) {
    if (full == "" || bare == "" || bare <= 0) return
    printf "%-40s full %7.1f MB/s, bare %7.1f MB/s: %.2fx (target >= 0.8x): %s\n", label, full, bare, full / bare,
           (full / bare >= 0.8 ? "met" : "missed")
  }
  END {
    printf "%-6s %14s %11s %10s %16s %13s %10s %10s %11s %11s\n", "", "trivial med us", "p99 us", "calls/s",
           "1 MiB med us", "p99 us", "MB/s", "mean MB/s", "emit0 MB/s", "emit1 MB/s"
    split("bare full", names, " ")
    for (i = 1; i <= 2; i++) {
      c = names[i]
      printf "%-6s %14.1f %11.1f %10.0f %16.1f %13.1f %10.1f %10.1f %11.1f %11.1f\n", c, median(c SUBSEP "tmed"),
             median(c SUBSEP "tp99"), median(c SUBSEP "cps"), median(c SUBSEP "bmed"), median(c SUBSEP "bp99"),
             median(c SUBSEP "mbps"), median(c SUBSEP "bmean"), median(c SUBSEP "emit_quiet"), median(c SUBSEP "emit_heard")
    }
    bt = median("bare" SUBSEP "tmed"); ft = median("full" SUBSEP "tmed")
    if (bt > 0 && ft != "") printf "trivial median full/bare: %.2fx (target <= 1.3x): %s\n", ft / bt, (ft / bt <= 1.3 ? "met" : "missed")
    ratio("1 MiB text to tts_speak (median)", median("full" SUBSEP "mbps"), median("bare" SUBSEP "mbps"))
    ratio("1 MiB payload, emit, no listener (mean)", median("full" SUBSEP "emit_quiet"), median("bare" SUBSEP "emit_quiet"))
    ratio("1 MiB payload, emit, one listener (mean)", median("full" SUBSEP "emit_heard"), median("bare" SUBSEP "emit_heard"))
    ratio("1 MiB Base64 chunks, tolva_update_chunk (mean)", median("full" SUBSEP "update"), median("bare" SUBSEP "update"))
    if (median("full" SUBSEP "umed") != "") printf "update chunk median round trip: full %.0f us, bare %.0f us\n",
                                                   median("full" SUBSEP "umed"), median("bare" SUBSEP "umed")
  }
' "$results"
exit 0
