#include "startup.hpp"

#include "config/build_config.hpp"
#include "platform/os.hpp"
#include "unicode/unicode.hpp"
#include "url/url.hpp"

namespace tolva::shell {

std::string choose_start_url(const std::vector<std::string>& args) {
  const std::string fallback(config::DEFAULT_PANEL_URL);
  if (args.size() < 2) return fallback;
  const std::string& typed = args[1];
  const auto candidate = url::parse(typed);
  const auto panel = url::parse(config::DEFAULT_PANEL_URL);
  if (!candidate || !panel) return fallback;
  if (candidate->scheme() != "https" || !candidate->has_host()) return fallback;
  if (candidate->host() != panel->host()) return fallback;
  return typed;
}

std::string title_for_language(std::string_view tag) {
  const auto end = tag.find_first_of("_-.@");
  const auto primary = tag.substr(0, end);
  const bool persian = primary.size() == 2 && (primary[0] | 0x20) == 'f' && (primary[1] | 0x20) == 'a';
  return persian ? "Sorvin" : "Orvessa";
}

std::string window_title() { return title_for_language(os::user_ui_language()); }

int first_invalid_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!unicode::is_valid_utf8(args[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tolva::shell
