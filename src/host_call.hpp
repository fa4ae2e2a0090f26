#pragma once
// Reading the arguments of one page-to-host call.
//
// Each reader returns the value or the text the page receives as the
// call's error. Keyed arguments fail as
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is the JSON reader's own wording ("invalid type: null,
// expected a string"), so that pages see one familiar form for every
// argument mistake.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "update_slot.hpp"

namespace tolva::shell {

// One call as the framework hands it over: command name, calling window,
// arguments and the reply channel that answers the page once.
using HostCall = fw::Invoke;

// A failed argument: the whole text to reject the call with.
using ArgError = std::string;

// Present and a JSON string; absent, null or any other type fails.
Expected<std::string, ArgError> required_text(const HostCall& call, std::string_view key);
// The same, without a copy: the text inside the call's arguments, valid
// while the call lives. For arguments of megabytes.
Expected<std::string_view, ArgError> required_text_view(const HostCall& call, std::string_view key);
// Absent or null: no value; a string: its text; any other type fails.
Expected<std::optional<std::string>, ArgError> optional_text(const HostCall& call, std::string_view key);
// Absent or null: no value; any JSON number, converted to the nearest
// 32-bit float with its sign kept; any other type fails.
Expected<std::optional<float>, ArgError> optional_f32(const HostCall& call, std::string_view key);
// Absent or null: no value; a non-negative integer; a negative integer,
// a fraction or any other type fails.
Expected<std::optional<uint64_t>, ArgError> optional_u64(const HostCall& call, std::string_view key);

// The window whose one web view made the call.
Expected<std::shared_ptr<fw::Window>, ArgError> calling_window(const HostCall& call);
// The application the call arrived in.
Expected<fw::App*, ArgError> application(const HostCall& call);
// The update slot that the set-up step registers.
Expected<std::shared_ptr<UpdateSlot>, ArgError> update_slot(const HostCall& call);

// How the JSON reader names a value it found: "null", "integer `5`",
// "floating point `2.5`", "string \"x\"", "boolean `true`", "sequence",
// "map".
std::string describe_found(const nlohmann::json& value);

}  // namespace tolva::shell
