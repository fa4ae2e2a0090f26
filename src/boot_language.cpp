/*
 * Builds candidate registry paths, queries them through the caller's runner and reduces the number
 * found to a short language code. A failed run or output without a usable number moves the search
 * to the next key. A readable number ends it, even when its language maps to the empty string.
 */
#include "boot_language.hpp"

#include <charconv>

#include "unicode/unicode.hpp"

namespace tolva::shell {

std::vector<std::string> installer_language_keys(const std::optional<std::string>& product_name,
                                                 const std::optional<std::string>& publisher,
                                                 std::string_view identifier) {
  std::vector<std::string> candidates;
  if (publisher) candidates.push_back(*publisher);
  if (const auto first_dot = identifier.find('.'); first_dot != std::string_view::npos) {
    const auto rest = identifier.substr(first_dot + 1);
    // With "com.example.app" this adds "example"; with "a.b" the second find returns npos, so
    // substr keeps the whole rest, "b".
    candidates.emplace_back(rest.substr(0, rest.find('.')));
  }
  const std::string product = product_name.value_or("");
  std::vector<std::string> keys;
  for (const auto& candidate : candidates) {
    keys.push_back("HKCU\\Software\\" + candidate + "\\" + product);
  }
  return keys;
}

std::optional<uint32_t> parse_language_id(std::string_view reg_output) {
  const std::string text = unicode::to_valid_utf8(reg_output);
  const auto tokens = unicode::split_white_space(text);
  if (tokens.empty()) return std::nullopt;
  std::string_view token = tokens.back();
  if (token.starts_with('+')) token.remove_prefix(1);
  // Digits only, so a hexadecimal token such as "0x409" or a lone "+" gives no value.
  if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Only digits reach this point, so what fails here is overflow: 4294967296 is refused, not
  // wrapped to 0.
  if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::string language_code(uint32_t language_id) {
  // The low ten bits hold the primary language, so regional variants share a code: 1033 (0x409)
  // and 2057 (0x809) both leave 0x09, "en".
  switch (language_id & 0x3FF) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return "";
  }
}

std::string boot_language(const std::optional<std::string>& product_name,
                          const std::optional<std::string>& publisher, std::string_view identifier,
                          const CommandRunner& run) {
  for (const auto& key : installer_language_keys(product_name, publisher, identifier)) {
    const auto output = run("reg", {"query", key, "/v", "Installer Language"});
    if (!output) continue;
    if (const auto id = parse_language_id(output->standard_output)) return language_code(*id);
  }
  return "";
}

}  // namespace tolva::shell
