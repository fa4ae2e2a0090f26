/*
 * Turns version text into its five fields and back. Parsing works from the right: build metadata
 * is cut off at the first '+', then the pre-release at the first '-', and what remains must be
 * three numbers. The first broken rule ends the parse with an error text.
 */
#include "framework/semver.hpp"

#include <charconv>

namespace tolva::fw {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers; numeric ones of a pre-release have no leading zero.
bool valid_identifiers(std::string_view list, bool numeric_without_leading_zero) {
  while (true) {
    const auto dot = list.find('.');
    const auto part = list.substr(0, dot);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    // "0" passes and "01" fails, while "01a" passes because a letter makes it alphanumeric.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    list.remove_prefix(dot + 1);
  }
}

Expected<uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return unexpected("invalid " + std::string(what) + " version number");
  if (part.size() > 1 && part[0] == '0') {
    return unexpected(std::string(what) + " version number has a leading zero");
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Only digits reach this point, so a failure here means the value does not fit in 64 bits.
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return unexpected(std::string(what) + " version number is too large");
  }
  return value;
}

}  // namespace

Expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  // The '+' must be handled first: build metadata may hold hyphens, so in "1.0.0+a-b" looking for
  // '-' first would take "b" for a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build_metadata, false)) return unexpected(std::string("invalid build metadata"));
    text = text.substr(0, plus);
  }
  // Later hyphens stay in the pre-release: "1.0.0-a-b" gives "a-b". A bare trailing '-' fails, as
  // an empty identifier is invalid.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return unexpected(std::string("invalid pre-release"));
    text = text.substr(0, dash);
  }
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return unexpected(std::string("expected three dot-separated numbers"));
    auto number = parse_number(text.substr(0, dot), names[i]);
    if (!number) return unexpected(number.error());
    *fields[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build_metadata.empty()) out += "+" + build_metadata;
  return out;
}

}  // namespace tolva::fw
