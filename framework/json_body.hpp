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

Expected<nlohmann::json, std::string> parse_json_body(std::string_view text);

}  // namespace tolva::fw
