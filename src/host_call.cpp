#include "host_call.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <variant>

namespace tolva::shell {
namespace {

using nlohmann::json;

std::string wrap(const HostCall& call, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason;
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

// The keyed value in the call's body: null when the key is absent. A body
// that is JSON but not an object has no keys at all.
Expected<const json*, ArgError> find_argument(const HostCall& call, std::string_view key) {
  const auto* body = std::get_if<json>(&call.body);
  if (body == nullptr) {
    return unexpected(wrap(call, key,
                           "command " + call.command + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload"));
  }
  if (!body->is_object()) return nullptr;
  const auto it = body->find(std::string(key));
  return it == body->end() ? nullptr : &*it;
}

// Present and not null: the value to read; absent or null: no value.
Expected<const json*, ArgError> find_optional(const HostCall& call, std::string_view key) {
  auto found = find_argument(call, key);
  if (found && *found != nullptr && (*found)->is_null()) return nullptr;
  return found;
}

// The shortest text that reads back as the same double, written without
// an exponent and always with a decimal point ("2.5", "100.0").
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string text(buffer.data(), written.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// A string as the JSON reader quotes it: quote, backslash and control
// characters escaped, everything else kept.
std::string quoted(const std::string& text) {
  constexpr std::pair<char, std::string_view> kEscapes[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"},
  };
  std::string out = "\"";
  for (const char c : text) {
    const auto* escape =
        std::find_if(std::begin(kEscapes), std::end(kEscapes), [c](const auto& e) { return e.first == c; });
    const auto byte = static_cast<unsigned char>(c);
    if (escape != std::end(kEscapes)) {
      out += escape->second;
    } else if (byte < 0x20 || byte == 0x7F) {
      std::array<char, 2> hex{};
      const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), byte, 16).ptr;
      out += "\\u{" + std::string(hex.data(), end) + "}";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Rounds to the nearest float like the hardware does, but without the
// undefined behaviour of casting a double beyond the float range.
float nearest_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: from
  // here on the value rounds to infinity.
  constexpr double kOverflow = 0x1.ffffffp+127;
  const double magnitude = std::fabs(value);
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (magnitude >= kOverflow) return value > 0 ? kInfinity : -kInfinity;
  if (magnitude > kMax) return static_cast<float>(std::copysign(kMax, value));
  return static_cast<float>(value);
}

}  // namespace

std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

Expected<std::string_view, ArgError> required_text_view(const HostCall& call, std::string_view key) {
  const auto found = find_argument(call, key);
  if (!found) return unexpected(found.error());
  const json* value = *found;
  if (value == nullptr) {
    return unexpected(wrap(call, key, "command " + call.command + " missing required key " + std::string(key)));
  }
  if (!value->is_string()) return unexpected(wrap(call, key, invalid_type(*value, "a string")));
  return std::string_view(value->get_ref<const std::string&>());
}

Expected<std::string, ArgError> required_text(const HostCall& call, std::string_view key) {
  return required_text_view(call, key).map([](std::string_view text) { return std::string(text); });
}

Expected<std::optional<std::string>, ArgError> optional_text(const HostCall& call, std::string_view key) {
  const auto found = find_optional(call, key);
  if (!found) return unexpected(found.error());
  const json* value = *found;
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return unexpected(wrap(call, key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

Expected<std::optional<float>, ArgError> optional_f32(const HostCall& call, std::string_view key) {
  const auto found = find_optional(call, key);
  if (!found) return unexpected(found.error());
  const json* value = *found;
  if (value == nullptr) return std::optional<float>();
  switch (value->type()) {
    // Integers convert straight to float: every 64-bit integer is in range.
    case json::value_t::number_unsigned:
      return static_cast<float>(value->get<uint64_t>());
    case json::value_t::number_integer:
      return static_cast<float>(value->get<int64_t>());
    case json::value_t::number_float:
      return nearest_float(value->get<double>());
    default:
      return unexpected(wrap(call, key, invalid_type(*value, "f32")));
  }
}

Expected<std::optional<uint64_t>, ArgError> optional_u64(const HostCall& call, std::string_view key) {
  const auto found = find_optional(call, key);
  if (!found) return unexpected(found.error());
  const json* value = *found;
  if (value == nullptr) return std::optional<uint64_t>();
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    const auto signed_value = value->get<int64_t>();
    if (signed_value >= 0) return static_cast<uint64_t>(signed_value);
    // A number of the right kind but out of range is a value error, not a type error.
    return unexpected(wrap(call, key, "invalid value: " + describe_found(*value) + ", expected u64"));
  }
  return unexpected(wrap(call, key, invalid_type(*value, "u64")));
}

Expected<std::shared_ptr<fw::Window>, ArgError> calling_window(const HostCall& call) {
  // Every window holds exactly one web view, so a call that names its
  // window always has it; only a call without one is refused.
  if (!call.window) return unexpected("command " + call.command + " was not called from a window");
  return call.window;
}

Expected<fw::App*, ArgError> application(const HostCall& call) {
  if (call.app == nullptr) return unexpected("command " + call.command + " arrived without the application");
  return call.app;
}

Expected<std::shared_ptr<UpdateSlot>, ArgError> update_slot(const HostCall& call) {
  const auto app = application(call);
  if (!app) return unexpected(app.error());
  auto slot = (*app)->state().get<UpdateSlot>();
  if (!slot) {
    return unexpected("state not managed for command `" + call.command +
                      "`: the update slot is registered by the set-up step, which has not run");
  }
  return slot;
}

}  // namespace tolva::shell
