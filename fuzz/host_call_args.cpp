// The shell's argument readers over any call body a page can send. Each
// reader must agree with the argument kind's rules: absent, null, right and
// wrong JSON types, and the number conversions (nearest 32-bit float with
// its sign kept; unsigned 64-bit only from non-negative integers).
//
// Input: first line the command name, then the body; a body starting with
// "#" is sent as raw bytes (the rest of it), any other is read as JSON.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "framework/json_body.hpp"
#include "host_call.hpp"
#include "unicode/unicode.hpp"

namespace {

using nlohmann::json;
using tolva::shell::HostCall;

std::string prefix(const HostCall& call, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: ";
}

// The argument as the rules see it: nothing when absent.
const json* lookup(const HostCall& call, std::string_view key) {
  const auto& body = std::get<json>(call.body);
  if (!body.is_object()) return nullptr;
  const auto it = body.find(std::string(key));
  return it == body.end() ? nullptr : &*it;
}

// A reason of the JSON reader's form for the expected kind.
bool is_type_error(const std::string& error, const HostCall& call, std::string_view key, std::string_view expected) {
  return error.starts_with(prefix(call, key) + "invalid type: ") && error.ends_with(", expected " + std::string(expected));
}

bool is_nearest_float(long double value, float result) {
  if (std::isinf(result)) {
    // Beyond the halfway point between the largest float and 2^128.
    return std::signbit(result) == (value < 0) && std::fabs(value) >= 0x1.ffffffp+127L;
  }
  const long double distance = std::fabs(value - result);
  const float up = std::nextafter(result, std::numeric_limits<float>::infinity());
  const float down = std::nextafter(result, -std::numeric_limits<float>::infinity());
  // The largest float's upper neighbour is infinity, which is never nearer.
  const bool up_not_nearer = std::isinf(up) || distance <= std::fabs(value - up);
  const bool down_not_nearer = std::isinf(down) || distance <= std::fabs(value - down);
  return up_not_nearer && down_not_nearer;
}

void check_raw_bytes(const HostCall& call, std::string_view key) {
  const std::string expected = prefix(call, key) + "command " + call.command + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload";
  FUZZ_CHECK(tolva::shell::required_text(call, key).error() == expected);
  FUZZ_CHECK(tolva::shell::optional_text(call, key).error() == expected);
  FUZZ_CHECK(tolva::shell::optional_f32(call, key).error() == expected);
  FUZZ_CHECK(tolva::shell::optional_u64(call, key).error() == expected);
}

void check_text_readers(const HostCall& call, std::string_view key, const json* value) {
  const auto required = tolva::shell::required_text(call, key);
  const auto optional = tolva::shell::optional_text(call, key);
  if (value == nullptr) {
    FUZZ_CHECK(required.error() == prefix(call, key) + "command " + call.command + " missing required key " +
                                       std::string(key));
    FUZZ_CHECK(optional.has_value() && !optional->has_value());
  } else if (value->is_string()) {
    FUZZ_CHECK(required.has_value() && *required == value->get<std::string>());
    FUZZ_CHECK(optional.has_value() && *optional == value->get<std::string>());
  } else {
    FUZZ_CHECK(!required && is_type_error(required.error(), call, key, "a string"));
    if (value->is_null()) {
      FUZZ_CHECK(optional.has_value() && !optional->has_value());
    } else {
      FUZZ_CHECK(!optional && is_type_error(optional.error(), call, key, "a string"));
    }
  }
}

void check_number_readers(const HostCall& call, std::string_view key, const json* value) {
  const auto f32 = tolva::shell::optional_f32(call, key);
  const auto u64 = tolva::shell::optional_u64(call, key);
  if (value == nullptr || value->is_null()) {
    FUZZ_CHECK(f32.has_value() && !f32->has_value());
    FUZZ_CHECK(u64.has_value() && !u64->has_value());
    return;
  }
  if (value->is_number()) {
    FUZZ_CHECK(f32.has_value() && f32->has_value());
    const long double exact = value->is_number_unsigned()  ? static_cast<long double>(value->get<uint64_t>())
                              : value->is_number_integer() ? static_cast<long double>(value->get<int64_t>())
                                                           : static_cast<long double>(value->get<double>());
    FUZZ_CHECK(is_nearest_float(exact, **f32));
    if (value->is_number_float()) FUZZ_CHECK(std::signbit(**f32) == std::signbit(value->get<double>()));
  } else {
    FUZZ_CHECK(!f32 && is_type_error(f32.error(), call, key, "f32"));
  }
  if (value->is_number_unsigned()) {
    FUZZ_CHECK(u64.has_value() && *u64 == value->get<uint64_t>());
  } else if (value->is_number_integer() && value->get<int64_t>() >= 0) {
    FUZZ_CHECK(u64.has_value() && *u64 == static_cast<uint64_t>(value->get<int64_t>()));
  } else if (value->is_number_integer()) {
    FUZZ_CHECK(!u64 && u64.error() == prefix(call, key) + "invalid value: integer `" +
                                          std::to_string(value->get<int64_t>()) + "`, expected u64");
  } else {
    FUZZ_CHECK(!u64 && is_type_error(u64.error(), call, key, "u64"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  // Command names reach the shell as UTF-8 text (the channel checks that).
  const std::string command = tolva::unicode::to_valid_utf8(input.substr(0, line_end));
  const std::string_view body_text = input.substr(line_end + 1);

  HostCall call{command, nullptr, nullptr, json(), tolva::fw::Reply([](bool, std::string) {})};
  std::vector<std::string> keys = {"text", "rate", "total", "data", "url"};
  if (body_text.starts_with('#')) {
    call.body = tolva::fw::RawBytes{std::string(body_text.substr(1))};
    for (const auto& key : keys) check_raw_bytes(call, key);
    return 0;
  }
  auto body = tolva::fw::parse_json_body(body_text);
  if (!body) return 0;
  call.body = std::move(*body);
  // The body's own keys too, so that every value the input holds is read.
  if (const auto& object = std::get<json>(call.body); object.is_object()) {
    for (const auto& [key, _] : object.items()) keys.push_back(key);
  }
  for (const auto& key : keys) {
    const json* value = lookup(call, key);
    check_text_readers(call, key, value);
    check_number_readers(call, key, value);
    // What the page receives must be the text itself, not a repaired copy.
    const auto text = tolva::shell::required_text(call, key);
    if (!text) FUZZ_CHECK(tolva::unicode::is_valid_utf8(text.error()));
    const auto number = tolva::shell::optional_u64(call, key);
    if (!number) FUZZ_CHECK(tolva::unicode::is_valid_utf8(number.error()));
  }
  return 0;
}
