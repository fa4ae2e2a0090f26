#pragma once
// What process start-up decides before the application exists.
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

// Handed from start-up to the set-up step.
struct StartupInfo {
  std::string title;
  std::string start_url;
};

// The first argument when it is an https address on the panel's host
// (kept exactly as typed), otherwise the built-in panel address.
// args[0] is the program path.
std::string choose_start_url(const std::vector<std::string>& args);

// "Sorvin" for a Persian interface language tag ("fa", "fa_IR.UTF-8",
// "fa-AF"), "Orvessa" for any other.
std::string title_for_language(std::string_view language_tag);
// The title for the user's current interface language; asks every time.
std::string window_title();

// The index of the first argument that is not valid UTF-8, or -1.
int first_invalid_argument(const std::vector<std::string>& args);

}  // namespace tolva::shell
