#pragma once
// Reading a call's JSON arguments, and writing JSON for pages. Large
// bodies (a page may send a megabyte of text) go through simdjson, which
// reads them many times faster; the result is the same JSON value either
// way. Written text is the same as nlohmann's compact form with invalid
// UTF-8 replaced, made without its per-character cost on long strings.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace tolva::fw {

// Bodies from this size on take the fast reader first.
inline constexpr std::size_t kFastJsonThreshold = 4096;
// Deeper nesting is refused: no argument needs it, and copying or writing
// out a deeper value recurses once a level.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in a JSON text, brackets in
// strings not counted. Linear; the text need not be valid.
std::size_t json_nesting_depth(std::string_view text);

// Fails with the text the page receives: not JSON, nested too deeply, or
// too large for the memory left.
Expected<nlohmann::json, std::string> parse_json_body(std::string_view text);
// The same; a text with kJsonBodyPadding bytes of spare capacity is read
// in place, any other is copied first.
Expected<nlohmann::json, std::string> parse_json_body(std::string& text);

// value.dump(-1, ' ', false, replace), the same text, faster.
std::string write_json(const nlohmann::json& value);
// The same text, appended to `out`.
void append_json(const nlohmann::json& value, std::string& out);

// Spare capacity that lets the fast reader read a body in place (its
// vector loads run past the end).
inline constexpr std::size_t kJsonBodyPadding = 64;

}  // namespace tolva::fw
