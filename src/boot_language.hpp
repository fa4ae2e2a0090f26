#pragma once
// The interface language that the installer recorded for the user, read
// from the registry value "Installer Language" by running `reg`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/os.hpp"

namespace tolva::shell {

using CommandRunner = std::function<Expected<os::CapturedOutput, std::string>(
    const std::string& program, const std::vector<std::string>& args)>;

// The registry keys to query, in order: the publisher's, when there is
// one, then the one named by the identifier's second dot-separated part.
std::vector<std::string> installer_language_keys(const std::optional<std::string>& product_name,
                                                 const std::optional<std::string>& publisher,
                                                 std::string_view identifier);

// The language identifier at the end of reg's output: its last
// white-space separated token as an unsigned 32-bit decimal number.
std::optional<uint32_t> parse_language_id(std::string_view reg_output);

// "fa", "en", "ar" or "" for a Windows language identifier.
std::string language_code(uint32_t language_id);

// Queries the keys in turn; the first whose output ends in a language
// identifier decides. Empty when none does.
std::string boot_language(const std::optional<std::string>& product_name,
                          const std::optional<std::string>& publisher, std::string_view identifier,
                          const CommandRunner& run);

}  // namespace tolva::shell
