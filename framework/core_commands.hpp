#pragma once
// The framework's own command groups, called by pages as
// "plugin:<group>|<command>" once the access test has admitted them.
#include <optional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/events.hpp"
#include "framework/invoke.hpp"
#include "framework/path_commands.hpp"

namespace tolva::fw {

inline constexpr std::string_view kFrameworkVersion = "0.1.0";

class CoreCommands {
 public:
  CoreCommands(App& app, EventHub& events) : app_(app), events_(events) {}
  // With a fixed environment for the path group instead of the process's.
  CoreCommands(App& app, EventHub& events, paths::Environment path_environment)
      : app_(app), events_(events), path_environment_(std::move(path_environment)) {}

  // Answers a "plugin:" call; false for a command no group has.
  bool handle(Invoke& call);

 private:
  void event_command(std::string_view name, Invoke& call);
  bool app_command(std::string_view name, Invoke& call);
  bool path_command(std::string_view name, Invoke& call);
  bool window_command(std::string_view name, Invoke& call);
  bool webview_command(std::string_view name, Invoke& call);

  App& app_;
  EventHub& events_;
  std::optional<paths::Environment> path_environment_;
};

// Splits "plugin:group|command"; empty views when the key has another form.
struct CommandKey {
  std::string_view group;
  std::string_view command;
};
CommandKey split_command_key(std::string_view key);

}  // namespace tolva::fw
