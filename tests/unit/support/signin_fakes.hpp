/*
 * Gives one test a store, a service and a temporary state directory, and builds clients and
 * contexts on them whenever the shell's code asks. A test sets the answers, runs that code, then
 * reads seen(), paths(), shared() or the log; the same calls serve the fakes and the real parts.
 * The constructor sets the default credential store and the destructor resets it, so two fixtures
 * must not be alive at once.
 */
#pragma once
// Stand-ins for the shared sign-in's credential store and service, and a
// fixture that hands the shell's sign-in code a state directory, contexts
// on them and a log that remembers its lines. The same fixture also runs on
// the real parts: the Secret Service (under shared-signin's
// with_keyring.sh) and the loopback HTTPS test service through the libcurl
// client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"
#include "net/service.hpp"
#include "signin/services.hpp"
#include "store.hpp"
#include "memory_store.hpp"
#include "net/curl_client.hpp"
#include "secret_service_store.hpp"
#include "temp_folder.hpp"
#include "test_service.hpp"

namespace tolva::fakes {

using signin::testing::MemoryStore;
using signin::testing::ScopedEnv;

// Each shell builds a fresh context (and client) per operation; the fake
// service behind them answers by path and remembers every request.

struct FakeService {
  struct Request {
    std::string path;
    nlohmann::json body;
    std::optional<std::string> bearer;
  };
  using Answer = Expected<signin::HttpReply, signin::ServiceError>;

  static Answer json_reply(long status, const nlohmann::json& body) {
    return signin::HttpReply{status, body.dump(), true};
  }
  static Answer status(long code) { return signin::HttpReply{code, "", true}; }
  static Answer unreachable() { return unexpected(signin::ServiceError::Unavailable); }

  // An answer isn't used up: it serves each request on that path until another call replaces it.
  void answer(const std::string& path, Answer reply) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(reply);
  }
  std::vector<Request> seen() {
    // The copy is made under the lock, so a test can walk through it while other threads are still
    // sending requests.
    std::lock_guard lock(mutex);
    return requests;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> all;
    for (const auto& r : seen()) all.push_back(r.path);
    return all;
  }

  std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::vector<Request> requests;
};

class FakeHttpClient final : public signin::HttpClient {
 public:
  explicit FakeHttpClient(std::shared_ptr<FakeService> service) : service_(std::move(service)) {}
  Expected<signin::HttpReply, signin::ServiceError> post_json(std::string_view path, std::string_view body,
                                                              const std::string* bearer) override {
    std::lock_guard lock(service_->mutex);
    // Parsing with exceptions off records a body that isn't JSON as a discarded value instead of
    // throwing into the caller. The bearer is copied because the pointer belongs to the caller.
    service_->requests.push_back({std::string(path), nlohmann::json::parse(body, nullptr, false),
                                  bearer ? std::optional<std::string>(*bearer) : std::nullopt});
    const auto it = service_->answers.find(std::string(path));
    // A path without an answer gets 404, but the request has been recorded by then and still shows
    // in paths().
    if (it == service_->answers.end()) return FakeService::status(404);
    return it->second;
  }

 private:
  std::shared_ptr<FakeService> service_;
};

// A valid stored record as another shell writes it.
inline std::string record_text(const std::string& user_id, const std::string& refresh_token, long long at = 1700) {
  return nlohmann::json::object({{"v", 1}, {"user_id", user_id}, {"refresh_token", refresh_token}, {"updated_at", at}})
      .dump();
}

enum class Parts { kFakes, kReal };

struct SigninFixture {
  explicit SigninFixture(Parts parts = Parts::kFakes) : parts(parts) {
    if (parts == Parts::kReal) {
      // Any record left by an earlier run is deleted before the test starts. The result is
      // ignored, as there may be nothing to delete.
      real_store = signin::make_secret_service_store();
      (void)real_store->delete_password(kVaultService, kVaultUser);
      loopback = std::make_unique<signin::testing::TestService>();
    }
    // The contexts built in services() are given no store, so this is where the fixture's store is
    // handed over.
    signin::set_default_credential_store(real_store ? real_store : store);
  }
  ~SigninFixture() {
    if (real_store) (void)real_store->delete_password(kVaultService, kVaultUser);
    signin::set_default_credential_store(nullptr);
  }

  static constexpr const char* kVaultService = "zz.tolva.desktop.signin";
  static constexpr const char* kVaultUser = "shared";

  // The shared record's password as another shell stored it.
  void store_shared(const std::string& text) {
    if (real_store) {
      EXPECT_TRUE(real_store->set_password(kVaultService, kVaultUser, text).has_value());
    } else {
      store->put(kVaultService, kVaultUser, text);
    }
  }
  std::optional<std::string> shared() const {
    if (!real_store) return store->peek(kVaultService, kVaultUser);
    // The result has two layers: the outer one tells whether the read worked, the inner one
    // whether a record exists. A failed read fails the test and then counts as no record.
    const auto stored = real_store->get_password(kVaultService, kVaultUser);
    EXPECT_TRUE(stored.has_value());
    return stored ? *stored : std::nullopt;
  }

  // What the service answers on `path`; unreachable() on the real parts
  // takes the whole service away (the client goes to a closed port).
  void answer(const std::string& path, FakeService::Answer reply) {
    if (!loopback) return service->answer(path, std::move(reply));
    // An error on one path takes down all of them, and no method here brings the service back.
    // client() reads the flag as it builds, so a client made earlier keeps the loopback address.
    if (!reply) {
      service_down = true;
      return;
    }
    signin::testing::TestAnswer canned;
    canned.status = static_cast<int>(reply->status);
    canned.body = reply->body;
    loopback->answer(path, canned);
  }
  std::vector<FakeService::Request> seen() const {
    if (!loopback) return service->seen();
    std::vector<FakeService::Request> all;
    for (const auto& request : loopback->requests()) {
      std::optional<std::string> bearer = request.header("Authorization");
      // "Bearer " is seven characters long, so "Bearer abc" is recorded as "abc", the form the
      // fake service keeps. A header with another scheme stays whole.
      if (bearer && bearer->starts_with("Bearer ")) bearer = bearer->substr(7);
      all.push_back({request.path, nlohmann::json::parse(request.body, nullptr, false), bearer});
    }
    return all;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const auto& r : seen()) all.push_back(r.path);
    return all;
  }

  std::unique_ptr<signin::HttpClient> client() {
    if (!loopback) return std::make_unique<FakeHttpClient>(service);
    signin::CurlClientOptions options;
    options.base_url = service_down ? "https://127.0.0.1:1" : loopback->base_url();
    options.ca_file = signin::testing::test_ca_file();
    return signin::make_curl_client(options);
  }

  shell::SigninServices services() {
    // The three functions hold `this`, so the fixture must outlive whatever keeps them. They read
    // the fields when called, so changing `context_fails` or `lock_timeout` after services() still
    // counts for contexts built later.
    return {
        [this] { return state_dir; },
        [this](const std::filesystem::path& dir) {
          if (context_fails) throw std::runtime_error("no context");
          signin::SigninContext context;
          context.vault_service = "zz.tolva.desktop.signin";
          context.vault_user = "shared";
          context.state_dir = dir;
          context.lock_timeout = lock_timeout;
          context.http_client = client();
          return context;
        },
        [this](std::string_view message) {
          std::lock_guard lock(log_mutex);
          log.emplace_back(message);
          // Recorded under the same lock as the message, so entry i tells whether the lock file
          // existed when line i was logged.
          lock_file_at_log.push_back(std::filesystem::exists(state_dir / "device.lock"));
        },
    };
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  std::filesystem::path lock_file() const { return state_dir / "device.lock"; }
  // A lock held by another, live holder.
  // The library takes only private folders below the temporary folder.
  void make_state_dir() { signin::testing::make_private_folders(state_dir); }
  void hold_lock() {
    // The folder has to come first: an ofstream creates no folders and would fail without a word.
    // The unnamed stream closes at the end of its statement, so the text is written out before
    // this returns.
    make_state_dir();
    std::ofstream(lock_file()) << "1\n";
  }
  void write_marker(const std::string& text) {
    make_state_dir();
    // Opening the file this way empties it, so a second call replaces the marker.
    std::ofstream(state_dir / "signed-out-at") << text;
  }

  Parts parts;
  std::shared_ptr<signin::CredentialStore> real_store;
  std::unique_ptr<signin::testing::TestService> loopback;
  bool service_down = false;
  // Must stay above `state_dir`, whose initialiser uses its path. That initialiser only names the
  // folder; make_state_dir() creates it.
  signin::testing::TempFolder root;
  std::filesystem::path state_dir = root.path() / "state";
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::chrono::nanoseconds lock_timeout = std::chrono::milliseconds(300);
  bool context_fails = false;
  // Guards both lists below, as lines may be logged from other threads. logged() copies under it,
  // but `lock_file_at_log` is read directly, so wait until the logging is over.
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::vector<bool> lock_file_at_log;
};

}  // namespace tolva::fakes
