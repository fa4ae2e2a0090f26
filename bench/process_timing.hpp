#pragma once
// Timing helpers of the sign-in benchmarks: one timed call, a program run
// quietly as a reference, and the percentiles of a run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace tolva::bench {

struct CallCounts {
  int calls;
  int warmup;
};

// "--calls N" and "--warmup N" from the command line, over the defaults.
inline CallCounts read_call_counts(int argc, char** argv, CallCounts counts) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--calls") counts.calls = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--warmup") counts.warmup = std::max(0, std::atoi(argv[i + 1]));
  }
  return counts;
}

// Loopback calls must not go through a proxy the environment names.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
}

struct Figures {
  std::vector<double> micros;
  int failures = 0;
};

// Runs a program found on the search path with standard output and error
// on the null device; true when it exits with 0.
inline bool run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void time_one(Figures& figures, const std::function<bool()>& call) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = call();
  figures.micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  if (!ok) ++figures.failures;
}

inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[rank];
}

inline double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

inline void report(const char* name, const Figures& figures) {
  std::printf("result kind=%s calls=%zu failures=%d median_us=%.0f p90_us=%.0f mean_us=%.0f\n", name,
              figures.micros.size(), figures.failures, percentile(figures.micros, 0.5),
              percentile(figures.micros, 0.9), mean(figures.micros));
}

}  // namespace tolva::bench
