// Fifty shell processes at once on one state directory, one keyring (run
// under shared-signin's with_keyring.sh) and one loopback service: the real
// shell with --tolva-signout and the shell's sign-in start
// (signin_start_probe), mixed. A probe loaded into each (lock_probe.so)
// logs every enter and leave of the device lock from the process's own
// system calls; a reader watches the sign-out marker throughout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "record.hpp"
#include "secret_service_store.hpp"
#include "state_dir.hpp"
#include "store.hpp"
#include "temp_folder.hpp"
#include "test_service.hpp"

extern char** environ;

namespace {

using namespace tolva;
using namespace std::chrono_literals;
using signin::testing::TestAnswer;
using signin::testing::TestRequest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kProcesses = 50;
constexpr auto kSignoutsAfter = 150ms;
constexpr const char* kService = "zz.tolva.desktop.signin";
constexpr const char* kUser = "shared";

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sign-in endpoints with tokens of their own: a refresh token is good
// once (refreshing replaces it), so a start that renewed a record some
// other process had already renewed would show as a refused reuse.
class RotatingService {
 public:
  explicit RotatingService(signin::testing::TestService& service) {
    service.answer("/api/auth/refresh", [this](const TestRequest& request) { return refresh(request); });
    service.answer("/api/sso/ticket", [this](const TestRequest& request) { return ticket(request); });
  }
  std::string issue_refresh_token() {
    std::lock_guard lock(mutex_);
    return next_refresh_token();
  }
  std::string valid_refresh_token() {
    std::lock_guard lock(mutex_);
    return valid_;
  }
  int reused() {
    std::lock_guard lock(mutex_);
    return reused_;
  }
  Clock::duration longest_answer() {
    std::lock_guard lock(mutex_);
    return longest_;
  }

 private:
  std::string next_refresh_token() {
    valid_ = "refresh-" + std::to_string(++counter_) + "-0123456789abcdef";
    return valid_;
  }
  TestAnswer refresh(const TestRequest& request) {
    const auto started = Clock::now();
    std::lock_guard lock(mutex_);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string token = body.is_object() ? body.value("refreshToken", "") : "";
    TestAnswer answer{401, "{}"};
    if (!valid_.empty() && token == valid_) {
      const std::string access = "access-" + std::to_string(++counter_);
      access_.insert(access);
      answer = TestAnswer{200, nlohmann::json{{"token", access}, {"refreshToken", next_refresh_token()}}.dump()};
    } else {
      ++reused_;
    }
    longest_ = std::max(longest_, Clock::now() - started);
    return answer;
  }
  TestAnswer ticket(const TestRequest& request) {
    const auto started = Clock::now();
    std::lock_guard lock(mutex_);
    const std::string bearer = request.header("Authorization").value_or("");
    TestAnswer answer{401, "{}"};
    if (bearer.starts_with("Bearer ") && access_.erase(bearer.substr(7)) == 1) {
      answer = TestAnswer{200, nlohmann::json{{"ticket", "ticket-" + std::to_string(++counter_) + "-0123456789ab"}}.dump()};
    }
    longest_ = std::max(longest_, Clock::now() - started);
    return answer;
  }

  std::mutex mutex_;
  int counter_ = 0;
  std::string valid_;
  std::set<std::string> access_;
  int reused_ = 0;
  Clock::duration longest_{};
};

// Where the real shell's logout goes: its client takes the proxy from the
// environment, and this proxy on loopback refuses every tunnel at once, so
// nothing leaves the machine. It keeps the target of each CONNECT.
class RefusingProxy {
 public:
  RefusingProxy() {
    const auto socket = signin::testing::listen_on_loopback(64);
    fd_ = socket.fd;
    port_ = socket.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      static constexpr char kRefusal[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(client, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Child {
  bool signout = false;
  pid_t pid = 0;
  Clock::time_point spawned;
  Clock::time_point ended;
  int exit_code = -1;
  fs::path out;
  fs::path err;
};

std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const char* dropped : {"NO_PROXY", "ALL_PROXY", "all_proxy", "http_proxy", "TOLVA_SHARED_SIGNIN"}) {
    all.erase(dropped);
  }
  for (const auto& [name, value] : changes) all[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : all) out.push_back(name + "=" + value);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const Child& child) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0], &files, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&files);
  return failed ? 0 : pid;
}

struct ProbeLine {
  std::string word;
  long pid;
  long long ns;
  long long marker;
};

TEST(SigninProcesses, FiftyShellsShareOneLockAndTheMarkerOnlyRises) {
  if (!std::getenv("TOLVA_KEYRING_PID")) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
  signin::testing::TempFolder folder;
  const fs::path state = folder.path() / "state";
  const fs::path probe_log = folder.path() / "lock.log";
  signin::testing::make_private_folders(state);
  std::ofstream(state / "signed-out-at") << "1000\n";

  signin::testing::TestService service;
  RotatingService endpoints(service);
  RefusingProxy proxy;
  auto store = signin::make_secret_service_store(15s);
  ASSERT_TRUE(store->set_password(
      kService, kUser,
      signin::shared_record_json(*signin::make_shared_record("u1", endpoints.issue_refresh_token()))));

  const auto env = child_environment({
      {"TOLVA_SIGNIN_DIR", state.string()},
      {"LD_PRELOAD", LOCK_PROBE},
      {"TOLVA_LOCK_PROBE_LOG", probe_log.string()},
      {"https_proxy", proxy.url()},
      {"HTTPS_PROXY", proxy.url()},
      // The sign-in starts talk to the loopback service itself.
      {"no_proxy", "127.0.0.1"},
      // The probe comes before the sanitizer's run time in a sanitized build.
      {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                           ":verify_asan_link_order=0"},
  });

  // The reader: the marker never goes down, seen from outside any lock.
  std::atomic<bool> done = false;
  std::atomic<bool> fell = false;
  std::thread reader([&] {
    int64_t last = 0;
    while (!done) {
      const int64_t now = signin::read_signed_out_at(state);
      if (now < last) fell = true;
      last = std::max(last, now);
      std::this_thread::sleep_for(1ms);
    }
  });

  // Half of each: the sign-outs, light processes that reach the lock
  // first, start a moment after the sign-in starts, so that starts renew
  // the record while sign-outs queue behind them for the lock.
  std::vector<Child> children(kProcesses);
  for (int i = 0; i < kProcesses; ++i) children[i].signout = i >= kProcesses / 2;
  std::map<pid_t, Child*> by_pid;
  for (int i = 0; i < kProcesses; ++i) {
    Child& child = children[i];
    if (i == kProcesses / 2) std::this_thread::sleep_for(kSignoutsAfter);
    child.out = folder.path() / ("out." + std::to_string(i));
    child.err = folder.path() / ("err." + std::to_string(i));
    const std::vector<std::string> argv =
        child.signout ? std::vector<std::string>{SHELL_BINARY, "--tolva-signout"}
                      : std::vector<std::string>{START_PROBE, service.base_url(), signin::testing::test_ca_file()};
    child.spawned = Clock::now();
    child.pid = spawn(argv, env, child);
    ASSERT_GT(child.pid, 0) << argv[0];
    by_pid[child.pid] = &child;
  }
  for (int waited = 0; waited < kProcesses; ++waited) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    ASSERT_GT(pid, 0);
    Child& child = *by_pid.at(pid);
    child.ended = Clock::now();
    child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  done = true;
  reader.join();
  EXPECT_FALSE(fell) << "a reader saw the marker go down";

  // Every process ends with one of its lines.
  const std::set<std::string> signout_lines = {"shared sign-in: signed out (record removed)\n",
                                               "shared sign-in: signed out (no record)\n"};
  std::map<std::string, int> outcomes;
  // The shells keep the production store time-out of 1 s, which a loaded
  // machine's keyring can miss: a legitimate "no-vault".
  bool store_failed = false;
  for (const Child& child : children) {
    const std::string out = contents(child.out);
    const std::string err = contents(child.err);
    if (child.signout) {
      if (child.exit_code == 0) {
        EXPECT_TRUE(signout_lines.count(out)) << out << err;
        EXPECT_EQ(err, "");
        ++outcomes[out.substr(0, out.size() - 1)];
      } else {
        EXPECT_EQ(child.exit_code, 2) << err;
        EXPECT_TRUE(err == "shared sign-in: sign-out failed (busy)\n" ||
                    err == "shared sign-in: sign-out failed (no-vault)\n")
            << err;
        store_failed = store_failed || err.find("no-vault") != std::string::npos;
        ++outcomes[err.substr(0, err.size() - 1)];
      }
    } else {
      EXPECT_EQ(child.exit_code, 0) << err;
      const bool known = err == "[tolva-signin] start: shared session \u2192 ticket hand-off\n" ||
                         err == "[tolva-signin] start: own sign-in (no-record)\n" ||
                         err == "[tolva-signin] start: own sign-in (busy)\n" ||
                         err == "[tolva-signin] start: own sign-in (no-vault)\n";
      EXPECT_TRUE(known) << err;
      store_failed = store_failed || err.find("no-vault") != std::string::npos;
      ++outcomes[err.substr(0, err.size() - 1)];
      EXPECT_EQ(out.find("/api/sso/session?ticket=") != std::string::npos,
                err.find("hand-off") != std::string::npos)
          << out;
    }
  }

  // The probe's log: holds one after the other, the marker unchanged
  // between two holds and never lower at a leave than at the enter.
  std::istringstream lines(contents(probe_log));
  std::vector<ProbeLine> events;
  for (ProbeLine line; lines >> line.word >> line.pid >> line.ns >> line.marker;) events.push_back(line);
  std::map<long, long long> tried_at;
  long holder = 0;
  long long entered_marker = 0;
  long long left_marker = 1000;
  long long longest_hold = 0;
  long long entered_at = 0;
  long long longest_wait = 0;
  int waiters = 0;
  int holds = 0;
  for (const auto& e : events) {
    if (e.word == "try") {
      tried_at[e.pid] = e.ns;
    } else if (e.word == "enter") {
      const long long waited = e.ns - tried_at[e.pid];
      longest_wait = std::max(longest_wait, waited);
      if (waited >= 40'000'000) ++waiters;  // at least one retry pause
      EXPECT_EQ(holder, 0) << "process " << e.pid << " took the lock while " << holder << " held it";
      EXPECT_EQ(e.marker, left_marker) << "the marker changed outside a hold";
      holder = e.pid;
      entered_marker = e.marker;
      entered_at = e.ns;
    } else if (e.word == "leave") {
      EXPECT_EQ(e.pid, holder) << "a process left a lock it did not hold";
      EXPECT_GE(e.marker, entered_marker);
      left_marker = e.marker;
      longest_hold = std::max(longest_hold, e.ns - entered_at);
      holder = 0;
      ++holds;
    } else {
      ADD_FAILURE() << "process " << e.pid << " deleted a lock it did not hold (" << e.word << ")";
    }
  }
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(tried_at.size(), static_cast<std::size_t>(kProcesses)) << "every process tried the lock";
  EXPECT_FALSE(fs::exists(state / "device.lock"));
  EXPECT_EQ(signin::read_signed_out_at(state), left_marker);

  // Every call within the lock's 3 s and its work, counted from its first
  // try of the lock to the process's end.
  const auto allowed = 3500ms + endpoints.longest_answer();
  Clock::duration longest_call{};
  Clock::duration longest_process{};
  for (const Child& child : children) {
    longest_process = std::max(longest_process, child.ended - child.spawned);
    if (!tried_at.count(child.pid)) continue;
    const auto tried = Clock::time_point(std::chrono::nanoseconds(tried_at[child.pid]));
    const auto call = child.ended - tried;
    longest_call = std::max(longest_call, call);
    EXPECT_LT(call, allowed) << (child.signout ? "sign-out " : "start ") << child.pid;
  }

  // Nothing lost: no refresh token was used twice, and a record still
  // stored holds the one token the service takes now (unless a write
  // timed out and left the old token, which the service then refuses).
  const auto stored = store->get_password(kService, kUser);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  if (!store_failed) {
    EXPECT_EQ(endpoints.reused(), 0);
  }
  if (*stored && !store_failed) {
    const auto record = signin::parse_shared_record(**stored);
    ASSERT_TRUE(record.has_value()) << **stored;
    EXPECT_EQ(record->refresh_token, endpoints.valid_refresh_token());
  }
  // The shell's logouts reached only the loopback proxy.
  for (const auto& request : proxy.requests()) EXPECT_TRUE(request.starts_with("CONNECT ")) << request;

  std::ostringstream figures;
  figures << "processes=" << kProcesses << " holds=" << holds
          << " waited_for_the_lock=" << waiters << " longest_wait_ms=" << longest_wait / 1000000
          << " longest_hold_ms=" << longest_hold / 1000000
          << " longest_call_ms=" << std::chrono::duration_cast<std::chrono::milliseconds>(longest_call).count()
          << " longest_process_ms="
          << std::chrono::duration_cast<std::chrono::milliseconds>(longest_process).count()
          << " service_requests=" << service.request_count() << " proxy_connects=" << proxy.requests().size()
          << " marker_rises=" << (left_marker - 1000 > 0 ? "yes" : "no");
  for (const auto& [line, count] : outcomes) figures << "\n  " << count << " x " << line;
  std::printf("%s\n", figures.str().c_str());
}

}  // namespace
