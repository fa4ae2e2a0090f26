#pragma once
// The page the main window shows when a page cannot be loaded. It sends
// the window back to the start address every ten seconds.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/window.hpp"

namespace tolva::shell {

// "&", "<", ">" and the double quote as character references.
std::string html_escape(std::string_view text);

// "کدِ خطا · error " followed by the status in decimal.
std::string offline_error_text(int32_t web_error_status);

// The offline page for one failed navigation.
std::string fill_offline_page(std::string_view title, int32_t web_error_status,
                              std::string_view start_url);

// Turns off the web view's own error page and shows the offline page for
// every navigation that fails other than by cancellation.
void install_offline_page(fw::WebView& web_view, std::string title, std::string start_url);

}  // namespace tolva::shell
