#include "framework/core_commands.hpp"

#include <array>

namespace tolva::fw {
namespace {

using nlohmann::json;

// Groups whose objects (images, menus, tray icons, resources) this shell
// does not have: admitted calls get a clear refusal.
constexpr std::array<std::string_view, 4> kUnavailableGroups = {"image", "menu", "tray", "resources"};

const json* argument(const Invoke& call, const char* key) {
  const auto* object = std::get_if<json>(&call.body);
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> string_argument(const Invoke& call, const char* key) {
  const json* value = argument(call, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A non-negative integer argument.
std::optional<uint64_t> unsigned_argument(const Invoke& call, const char* key) {
  const json* value = argument(call, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  const auto signed_value = value->get<int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<uint64_t>(signed_value);
}

// The web view a page names in emit_to: a label, or {"kind": ..., "label": ...}.
std::optional<std::string> target_label(const json* target) {
  if (target == nullptr) return std::nullopt;
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    return (*target)["label"].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

CommandKey split_command_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return {};
  key.remove_prefix(prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return {};
  return {key.substr(0, bar), key.substr(bar + 1)};
}

bool CoreCommands::handle(Invoke& call) {
  const auto [group, name] = split_command_key(call.command);
  if (group == "event") {
    event_command(name, call);
    return true;
  }
  if (group == "app") return app_command(name, call);
  for (auto unavailable : kUnavailableGroups) {
    if (group == unavailable) {
      call.reply.reject(call.command + ": this shell has no " + std::string(group) + " objects");
      return true;
    }
  }
  return false;
}

void CoreCommands::event_command(std::string_view name, Invoke& call) {
  const auto event = string_argument(call, "event");
  if (!event || !is_valid_event_name(*event)) {
    call.reply.reject(call.command + ": expected an event name of letters, digits and -/:_");
    return;
  }
  const std::string label = call.window ? call.window->label() : std::string();
  if (name == "listen") {
    const auto handler = unsigned_argument(call, "handler");
    if (!handler) {
      call.reply.reject(call.command + ": expected a handler id");
      return;
    }
    call.reply.resolve(events_.listen(*event, label, *handler));
  } else if (name == "unlisten") {
    const auto id = unsigned_argument(call, "eventId");
    if (!id || *id > UINT32_MAX) {
      call.reply.reject(call.command + ": expected an event id");
      return;
    }
    events_.unlisten(*event, static_cast<uint32_t>(*id));
    call.reply.resolve(nullptr);
  } else if (name == "emit" || name == "emit_to") {
    const json* payload = argument(call, "payload");
    std::optional<std::string> target;
    if (name == "emit_to") {
      target = target_label(argument(call, "target"));
      if (!target) {
        call.reply.reject(call.command + ": expected a target label");
        return;
      }
    }
    app_.emit(*event, payload == nullptr ? json(nullptr) : *payload, target);
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject("Command " + call.command + " not found");
  }
}

bool CoreCommands::app_command(std::string_view name, Invoke& call) {
  const AppContext& context = app_.context();
  if (name == "version") {
    call.reply.resolve(context.package_info.version.to_string());
  } else if (name == "name") {
    call.reply.resolve(context.package_info.name);
  } else if (name == "identifier") {
    call.reply.resolve(context.identifier);
  } else if (name == "framework_version") {
    call.reply.resolve(std::string(kFrameworkVersion));
  } else if (name == "bundle_type") {
    call.reply.resolve(nullptr);  // not installed from a package the shell knows
  } else if (name == "supports_multiple_windows") {
    call.reply.resolve(true);
  } else if (name == "register_listener" || name == "remove_listener") {
    // The shell has no application-level events (such as a back button).
    call.reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace tolva::fw
