#pragma once
// In-memory stand-ins for the shared sign-in's credential store and
// service, and a fixture that hands the shell's sign-in code a state
// directory, contexts on them and a log that remembers its lines.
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
#include "temp_folder.hpp"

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

  void answer(const std::string& path, Answer reply) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(reply);
  }
  std::vector<Request> seen() {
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
    service_->requests.push_back({std::string(path), nlohmann::json::parse(body, nullptr, false),
                                  bearer ? std::optional<std::string>(*bearer) : std::nullopt});
    const auto it = service_->answers.find(std::string(path));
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

struct SigninFixture {
  SigninFixture() { signin::set_default_credential_store(store); }
  ~SigninFixture() { signin::set_default_credential_store(nullptr); }

  // The shared record's password as another shell stored it.
  void store_shared(const std::string& text) { store->put("zz.tolva.desktop.signin", "shared", text); }
  std::optional<std::string> shared() const { return store->peek("zz.tolva.desktop.signin", "shared"); }

  shell::SigninServices services() {
    return {
        [this] { return state_dir; },
        [this](const std::filesystem::path& dir) {
          if (context_fails) throw std::runtime_error("no context");
          signin::SigninContext context;
          context.vault_service = "zz.tolva.desktop.signin";
          context.vault_user = "shared";
          context.state_dir = dir;
          context.lock_timeout = lock_timeout;
          context.http_client = std::make_unique<FakeHttpClient>(service);
          return context;
        },
        [this](std::string_view message) {
          std::lock_guard lock(log_mutex);
          log.emplace_back(message);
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
    make_state_dir();
    std::ofstream(lock_file()) << "1\n";
  }
  void write_marker(const std::string& text) {
    make_state_dir();
    std::ofstream(state_dir / "signed-out-at") << text;
  }

  signin::testing::TempFolder root;
  std::filesystem::path state_dir = root.path() / "state";
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::chrono::nanoseconds lock_timeout = std::chrono::milliseconds(300);
  bool context_fails = false;
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::vector<bool> lock_file_at_log;
};

}  // namespace tolva::fakes
