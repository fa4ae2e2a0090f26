// The reader of a call's JSON arguments. Large bodies go through simdjson
// and small ones through nlohmann's reader; both must give the same value,
// and an accepted value, written out, must read back equal.
#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "framework/json_body.hpp"

namespace {

using nlohmann::json;
using tolva::fw::parse_json_body;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool too_deep = tolva::fw::json_nesting_depth(text) > tolva::fw::kMaxJsonDepth;
  const json reference = too_deep ? json(json::value_t::discarded) : json::parse(text, nullptr, false);

  const auto small = parse_json_body(text);
  // Trailing white space keeps the value and takes the body past the fast
  // reader's threshold, so every input is read both ways.
  std::string padded = text;
  if (padded.size() < tolva::fw::kFastJsonThreshold) padded.resize(tolva::fw::kFastJsonThreshold, ' ');
  const auto large = parse_json_body(padded);

  FUZZ_CHECK(small.has_value() == !reference.is_discarded());
  FUZZ_CHECK(large.has_value() == small.has_value());
  if (!small) return 0;
  FUZZ_CHECK(*small == reference);
  FUZZ_CHECK(*large == reference);
  // Same types too: operator== counts 1 and 1.0 as equal, the argument
  // readers do not.
  FUZZ_CHECK(large->dump() == small->dump());

  const std::string written = small->dump();
  const auto again = parse_json_body(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *small);
  return 0;
}
