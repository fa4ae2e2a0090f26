#include "framework/channel.hpp"

#include <cstdio>

#include "framework/json_body.hpp"
#include "unicode/unicode.hpp"
#include "url/ascii.hpp"
#include "url/url.hpp"

namespace tolva::fw {
namespace {

Expected<InvokeBody, std::string> body_of(ChannelRequest& request) {
  if (request.content_type.starts_with("application/octet-stream")) {
    return InvokeBody{RawBytes{std::move(request.body)}};
  }
  if (request.body.empty()) return InvokeBody{nlohmann::json::object()};
  auto value = parse_json_body(request.body);
  if (!value) return unexpected(value.error());
  return InvokeBody{std::move(*value)};
}

}  // namespace

std::optional<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = url::detail::hex_value(path[i + 1]);
      const int low = url::detail::hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  if (!unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string printable_command_name(std::string_view name) {
  const std::string valid = unicode::to_valid_utf8(name);
  const std::string_view shown = unicode::first_scalars(valid, 64);
  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    // C1 controls are U+0080..U+009F: C2 80..C2 9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || byte == '\\' || c1) {
      const unsigned value = c1 ? static_cast<unsigned char>(shown[++i]) : byte;
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", value);
      out += escape;
    } else {
      out += shown[i];
    }
  }
  return out;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

Channel::Channel(Config config, CommandHandler framework_commands, CommandHandler app_commands)
    : config_(std::move(config)),
      framework_commands_(std::move(framework_commands)),
      app_commands_(std::move(app_commands)) {}

acl::PageOrigin Channel::origin_of(const std::string& header) const {
  if (!config_.local_origin.empty() && header == config_.local_origin) return acl::PageOrigin::local();
  auto address = url::parse(header);
  if (!address) return acl::PageOrigin::none();
  return acl::PageOrigin::remote(std::move(*address));
}

bool Channel::has_invoke_key(std::string_view command, std::string_view key) const {
  if (same_key(key, config_.invoke_key)) return true;
  std::fprintf(stderr, "dropped a command call without this run's invoke key: %s\n",
               printable_command_name(command).c_str());
  return false;
}

ChannelOutcome Channel::handle(ChannelRequest request, Reply reply) const {
  if (!has_invoke_key(request.command, request.invoke_key)) return ChannelOutcome::kDropped;
  const std::string window_label = request.window ? request.window->label() : std::string();
  const auto admitted = acl::check_access(*config_.access_table, request.command, window_label, window_label,
                                          origin_of(request.origin));
  if (!admitted) {
    reply.reject(admitted.error());
    return ChannelOutcome::kRouted;
  }
  auto body = body_of(request);
  if (!body) {
    reply.reject(body.error());
    return ChannelOutcome::kRouted;
  }
  Invoke call{std::move(request.command), config_.app, std::move(request.window), std::move(*body),
              std::move(reply), std::move(request.origin), std::move(*admitted)};
  const bool framework_command = call.command.starts_with("plugin:");
  const CommandHandler& handler = framework_command ? framework_commands_ : app_commands_;
  if (!handler || !handler(call)) call.reply.reject("Command " + call.command + " not found");
  return ChannelOutcome::kRouted;
}

}  // namespace tolva::fw
