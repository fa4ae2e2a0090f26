/*
 * Shows a page built from an embedded template when a navigation in the web view fails. The
 * callback that install_offline_page registers hands each failure to fill_offline_page, which
 * escapes every value for the place it goes to and lets fill_markers join them with the template.
 * The callback owns the title and start address, so it can build the page long after the installer
 * has returned.
 */
#include "offline_page.hpp"

#include <utility>

#include "script_text.hpp"
#include "shell_embedded/embedded.hpp"

namespace tolva::shell {
namespace {

// Replaces each marker of the template once, left to right, so that text
// inserted for one marker is never searched for another.
std::string fill_markers(std::string_view page, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(page.size() + 256);
  std::size_t pos = 0;
  while (pos < page.size()) {
    const auto open = page.find("{{", pos);
    if (open == std::string_view::npos) break;
    const auto close = page.find("}}", open + 2);
    // An opening without a closing "}}" ends the search, and the rest is copied as plain text
    // after the loop.
    if (close == std::string_view::npos) break;
    // For "a{{TITLE}}b", open is 1 and close is 8, so the name is the five characters from 3; pos
    // then becomes 10, where "b" stands.
    const auto name = page.substr(open + 2, close - open - 2);
    out.append(page.substr(pos, open - pos));
    bool known = false;
    for (const auto& [marker, value] : values) {
      if (marker == name) {
        out.append(value);
        known = true;
        break;
      }
    }
    // An unknown marker stays in the page, braces included.
    if (!known) out.append(page.substr(open, close + 2 - open));
    pos = close + 2;
  }
  out.append(page.substr(pos));
  return out;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the ampersand of a written "&lt;" is not
      // escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string offline_error_text(int32_t web_error_status) {
  return "کدِ خطا · error " + std::to_string(web_error_status);
}

std::string fill_offline_page(std::string_view title, int32_t web_error_status,
                              std::string_view start_url) {
  const std::string escaped_title = html_escape(title);
  const std::string error = html_escape(offline_error_text(web_error_status));
  // This value brings its own double quotes, as it is a whole script literal and not HTML text.
  const std::string address = quote_script_text_for_html(start_url);
  return fill_markers(embedded::OFFLINE_PAGE_TEMPLATE, {{"TITLE", escaped_title},
                                                        {"ERROR", error},
                                                        {"START_URL", address}});
}

void install_offline_page(fw::WebView& web_view, std::string title, std::string start_url) {
  web_view.set_builtin_error_page_enabled(false);
  web_view.on_navigation_completed(
      [title = std::move(title), start_url = std::move(start_url)](fw::WebView& view,
                                                                   const fw::NavigationCompleted& event) {
        // A load that succeeds, the offline page's own included, ends here and so cannot start
        // another one.
        if (event.is_success || event.web_error_status == fw::kWebErrorOperationCanceled) return;
        view.navigate_to_string(fill_offline_page(title, event.web_error_status, start_url));
      });
}

}  // namespace tolva::shell
