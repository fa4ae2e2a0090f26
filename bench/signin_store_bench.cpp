// The cost of one shared-record read and write through the Secret Service
// store, in process, beside `secret-tool lookup` and `secret-tool store` run
// as processes against the same daemon in the same run. Run it on a keyring
// of its own:
//
//   shared-signin/tests/with_keyring.sh BUILD/bench/signin_store_bench [--calls N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"
#include "secret_service_store.hpp"
#include "store.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Median of `calls` timed runs of `body`, in microseconds; false from the
// body stops the run.
double median_us(int calls, const std::function<bool()>& body) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!body()) {
      std::fprintf(stderr, "signin_store_bench: call %d failed\n", i);
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  const std::size_t n = us.size();
  return n % 2 == 1 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
}

// Runs secret-tool with ARGS, feeding `input` on its standard input and
// dropping its output; true when it exits with 0.
bool secret_tool(const std::vector<std::string>& args, std::string_view input) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("secret-tool"));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "secret-tool", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (spawned != 0) {
    ::close(pipe_fds[1]);
    return false;
  }
  const bool written = ::write(pipe_fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(pipe_fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200;
  if (argc == 3 && std::string_view(argv[1]) == "--calls") {
    calls = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: signin_store_bench [--calls N]\n");
    return 2;
  }
  if (calls < 1) return 2;

  using namespace tolva::signin;
  auto store = make_secret_service_store();
  const auto names = vault_names();
  const std::string json = shared_record_json(*make_shared_record("u1", std::string(900, 't')));

  // Warm-up: the store's first call connects and opens its session.
  if (!store->set_password(names.service, names.user, json)) {
    std::fprintf(stderr, "signin_store_bench: no Secret Service (run it under with_keyring.sh)\n");
    return 1;
  }
  const double read_us = median_us(calls, [&] {
    auto got = store->get_password(names.service, names.user);
    return got && *got && **got == json;
  });
  const double write_us = median_us(calls, [&] { return store->set_password(names.service, names.user, json).has_value(); });

  const std::vector<std::string> attributes = {"service", names.service, "username", names.user};
  std::vector<std::string> lookup = {"lookup"};
  lookup.insert(lookup.end(), attributes.begin(), attributes.end());
  std::vector<std::string> store_args = {"store", "--label=bench"};
  store_args.insert(store_args.end(), attributes.begin(), attributes.end());
  const double tool_read_us = median_us(calls, [&] { return secret_tool(lookup, ""); });
  const double tool_write_us = median_us(calls, [&] { return secret_tool(store_args, json); });

  std::printf("result kind=read calls=%d secret_bytes=%zu store_median_us=%.1f secret_tool_median_us=%.1f ratio=%.3f\n",
              calls, json.size(), read_us, tool_read_us, read_us / tool_read_us);
  std::printf("result kind=write calls=%d secret_bytes=%zu store_median_us=%.1f secret_tool_median_us=%.1f ratio=%.3f\n",
              calls, json.size(), write_us, tool_write_us, write_us / tool_write_us);
  return 0;
}
