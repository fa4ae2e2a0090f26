#pragma once
// The page-to-host command channel, apart from the engine: it checks the
// invoke key, runs the access test and routes each call to the framework's
// own commands or to the application's handler.
#include <memory>
#include <string>

#include "framework/acl.hpp"
#include "framework/invoke.hpp"

namespace tolva::fw {

// One call as the engine received it.
struct ChannelRequest {
  std::string command;     // decoded from the request address
  std::string invoke_key;  // the page API's key header
  std::string origin;      // the Origin header, set by the engine
  std::string content_type;
  std::string body;
  std::shared_ptr<Window> window;  // the calling web view's window, if known
};

enum class ChannelOutcome {
  kRouted,   // answered, now or later, through the reply
  kDropped,  // not a call of this run's pages: no answer
};

class Channel {
 public:
  struct Config {
    std::string invoke_key;
    // The origin of the framework's own local pages ("tolva://localhost").
    std::string local_origin;
    const acl::AccessTable* access_table = nullptr;
    App* app = nullptr;
  };
  Channel(Config config, CommandHandler framework_commands, CommandHandler app_commands);

  ChannelOutcome handle(ChannelRequest request, Reply reply) const;
  // Whether a call carries this run's invoke key; a call without it gets a
  // line on standard error and no answer. The engine's side asks this as
  // soon as the headers are in, before it reads the body.
  bool has_invoke_key(std::string_view command, std::string_view key) const;

 private:
  acl::PageOrigin origin_of(const std::string& header) const;

  Config config_;
  CommandHandler framework_commands_;
  CommandHandler app_commands_;
};

// The command name in a channel address path ("/plugin%3Aapp%7Cname"), or
// nothing when it does not decode to UTF-8 text.
std::optional<std::string> command_from_path(std::string_view path);

// A page's command name fit for one log line: its first 64 scalars, with
// control characters (and the backslash) written as escapes, so that a page
// cannot start a line of its own.
std::string printable_command_name(std::string_view name);

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace tolva::fw
