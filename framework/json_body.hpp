#pragma once
// Reading a call's JSON arguments. Large bodies (a page may send a
// megabyte of text) go through simdjson, which reads them many times
// faster; the result is the same JSON value either way.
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

Expected<nlohmann::json, std::string> parse_json_body(std::string_view text);

}  // namespace tolva::fw
