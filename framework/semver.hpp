#pragma once
// Semantic versions (semver.org 2.0.0), for the application's version.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tolva::fw {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;     // without the leading '-'
  std::string build_metadata;  // without the leading '+'

  static Expected<SemanticVersion, std::string> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

}  // namespace tolva::fw
