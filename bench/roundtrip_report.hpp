#pragma once
// Arrival times of page calls on the host and what the round-trip benches
// print from them. Header-only and free of GTK and WebKit, shared by the
// framework's bench and the bare one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::bench {

using Clock = std::chrono::steady_clock;

// The page's counts, given to it in the query of its address.
struct RoundTripPlan {
  int warmup = 200;
  int calls = 2000;
  int big = 200;
  int emit = 200;
  int update = 64;  // MiB of installer streamed through tolva_update_chunk
  int timeout_seconds = 300;

  std::string query() const {
    return "?warmup=" + std::to_string(warmup) + "&calls=" + std::to_string(calls) + "&big=" + std::to_string(big) +
           "&emit=" + std::to_string(emit) + "&update=" + std::to_string(update);
  }
};

// --warmup N --calls N --big N --emit N --update MIB --timeout S; exits with a usage line on anything else.
inline RoundTripPlan parse_plan(int argc, char** argv) {
  RoundTripPlan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    int* target = flag == "--warmup"    ? &plan.warmup
                  : flag == "--calls"   ? &plan.calls
                  : flag == "--big"     ? &plan.big
                  : flag == "--emit"    ? &plan.emit
                  : flag == "--update"  ? &plan.update
                  : flag == "--timeout" ? &plan.timeout_seconds
                                        : nullptr;
    if (target == nullptr || i + 1 >= argc) {
      std::fprintf(stderr, "usage: %s [--warmup N] [--calls N] [--big N] [--emit N] [--update MIB] [--timeout SECONDS]\n", argv[0]);
      std::exit(2);
    }
    *target = std::atoi(argv[++i]);
    if (*target < 0) *target = 0;
  }
  return plan;
}

// Arrival times of each kind of call, in order.
struct Arrivals {
  explicit Arrivals(const RoundTripPlan& plan) {
    small.reserve(static_cast<std::size_t>(plan.calls));
    big.reserve(static_cast<std::size_t>(plan.big));
  }
  std::vector<Clock::time_point> small;
  std::vector<Clock::time_point> big;
  std::size_t big_argument_bytes = 0;  // of the last big call, as the host read it
  std::size_t warmup = 0;
  // tolva_update_chunk calls, each 1 MiB of Base64 text.
  std::vector<Clock::time_point> chunks;
  // The marking calls around each emit phase, by phase name.
  std::map<std::string, std::vector<Clock::time_point>> marks;
};

// What the page reports at its end, beside the arrivals.
struct PageTally {
  int failures = -1;
  int heard = -1;  // deliveries of the listened emit phase that carried the whole payload
  int heard_wrong = -1;
};

// The integer after "key": in the page's JSON tally; -1 when absent.
inline int tally_field(std::string_view body, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const auto at = body.find(quoted);
  if (at == std::string_view::npos) return -1;
  return std::atoi(std::string(body.substr(at + quoted.size(), 12)).c_str());
}

inline PageTally tally_from(std::string_view body) {
  return {tally_field(body, "failures"), tally_field(body, "heard"), tally_field(body, "heardWrong")};
}

struct IntervalSummary {
  std::size_t count = 0;
  double median_us = 0;
  double p99_us = 0;
  double mean_us = 0;
  double total_us = 0;
};

// Intervals between consecutive arrivals; p99 by nearest rank.
inline IntervalSummary summarize(const std::vector<Clock::time_point>& arrivals) {
  IntervalSummary summary;
  if (arrivals.size() < 2) return summary;
  std::vector<double> us;
  us.reserve(arrivals.size() - 1);
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    us.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
  }
  summary.count = us.size();
  for (double v : us) summary.total_us += v;
  summary.mean_us = summary.total_us / static_cast<double>(us.size());
  std::sort(us.begin(), us.end());
  const std::size_t n = us.size();
  summary.median_us = n % 2 == 1 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
  summary.p99_us = us[std::clamp<std::size_t>(rank, 1, n) - 1];
  return summary;
}

// One line per kind, key=value, for bench/run_channel_bench.sh and for people.
// MB is 10^6 bytes.
inline void print_report(std::string_view channel, const Arrivals& arrivals, const PageTally& page,
                         int emits_per_phase) {
  const IntervalSummary small = summarize(arrivals.small);
  const IntervalSummary big = summarize(arrivals.big);
  std::printf("result channel=%.*s kind=trivial calls=%zu intervals=%zu median_us=%.1f p99_us=%.1f mean_us=%.1f "
              "calls_per_s=%.0f\n",
              static_cast<int>(channel.size()), channel.data(), arrivals.small.size(), small.count, small.median_us,
              small.p99_us, small.mean_us, small.total_us > 0 ? 1e6 * static_cast<double>(small.count) / small.total_us : 0.0);
  const double bytes = static_cast<double>(arrivals.big_argument_bytes);
  std::printf("result channel=%.*s kind=1mib calls=%zu intervals=%zu arg_bytes=%zu median_us=%.1f p99_us=%.1f "
              "mean_us=%.1f median_MBps=%.1f mean_MBps=%.1f\n",
              static_cast<int>(channel.size()), channel.data(), arrivals.big.size(), big.count,
              arrivals.big_argument_bytes, big.median_us, big.p99_us, big.mean_us,
              big.median_us > 0 ? bytes / big.median_us : 0.0, big.mean_us > 0 ? bytes / big.mean_us : 0.0);
  // An emit phase is timed from its start mark's arrival to its end
  // mark's: its calls' mean round trip, the marks' own share included.
  for (const char* phase : {"emit_quiet", "emit_heard"}) {
    const auto found = arrivals.marks.find(phase);
    if (found == arrivals.marks.end() || found->second.size() != 2 || emits_per_phase <= 0) continue;
    const double span_us = std::chrono::duration<double, std::micro>(found->second[1] - found->second[0]).count();
    const double mean_us = span_us / static_cast<double>(emits_per_phase);
    std::printf("result channel=%.*s kind=%s calls=%d payload_bytes=%zu mean_us=%.1f mean_MBps=%.1f\n",
                static_cast<int>(channel.size()), channel.data(), phase, emits_per_phase,
                arrivals.big_argument_bytes, mean_us, mean_us > 0 ? bytes / mean_us : 0.0);
  }
  // The update stream: each interval is one chunk's round trip, its
  // decode and append included on the full channel.
  if (const IntervalSummary update = summarize(arrivals.chunks); update.count > 0) {
    constexpr double kChunkText = 1 << 20;
    std::printf("result channel=%.*s kind=update chunks=%zu intervals=%zu median_us=%.1f p99_us=%.1f mean_us=%.1f "
                "median_MBps=%.1f mean_MBps=%.1f\n",
                static_cast<int>(channel.size()), channel.data(), arrivals.chunks.size(), update.count,
                update.median_us, update.p99_us, update.mean_us, kChunkText / update.median_us,
                kChunkText / update.mean_us);
  }
  std::printf("result channel=%.*s kind=page warmup=%zu failures=%d heard=%d heard_wrong=%d\n",
              static_cast<int>(channel.size()), channel.data(), arrivals.warmup, page.failures, page.heard,
              page.heard_wrong);
  std::fflush(stdout);
}

}  // namespace tolva::bench
