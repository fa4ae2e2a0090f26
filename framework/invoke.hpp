#pragma once
// One page-to-host command call as the framework hands it to a handler.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/acl.hpp"
#include "framework/window.hpp"

namespace tolva::fw {

// The call's arguments: normally a JSON value (an object keyed by argument
// name); a page may also send raw bytes.
struct RawBytes {
  std::string bytes;
};
using InvokeBody = std::variant<nlohmann::json, RawBytes>;

// Answers the page exactly once, from any thread; later answers are
// ignored. Dropping every copy unanswered answers with an error.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_body)>;
  explicit Reply(Sink sink);

  void resolve(const nlohmann::json& value) const;
  // The page receives the text as the call's error (a JSON string).
  void reject(const std::string& message) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class App;

struct Invoke {
  std::string command;
  // The application: for events, windows and the worker pools.
  App* app = nullptr;
  // The calling window; its one web view made the call.
  std::shared_ptr<Window> window;
  InvokeBody body;
  Reply reply;
  // The origin of the document that made the call, as the engine reported
  // it; a frame's own origin, not its window's page.
  std::string origin = {};
  // The access-table entries that admitted the call; carried along for the
  // framework, not read by handlers.
  acl::AdmittedEntries access = {};
};

// The application's handler of the calls that the framework does not
// answer itself. Runs on the main thread; returns false for a command it
// does not know, which the framework answers with "Command {} not found".
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace tolva::fw
