#pragma once
// Whether a window shows the application's own panel: the commands that
// reach past the page (showing the window, the shared sign-in) answer
// only there.
#include <string_view>

#include "config/build_config.hpp"
#include "framework/window.hpp"
#include "url/url.hpp"

namespace tolva::shell {

// True when the window is labelled exactly "main" and its web view is on
// an https address whose host is the panel address's host. Port, path,
// query and fragment do not matter. `panel_url` is the built-in panel
// address; tests give others.
bool is_own_page(fw::Window& window, std::string_view panel_url = config::DEFAULT_PANEL_URL);

// True for an https address with a host, and that host is the panel
// address's, byte for byte as the parser writes hosts. Port, user
// information, path, query and fragment are free.
bool is_https_on_panel_host(const url::Url& address, const url::Url& panel);

// The window's test, and the calling document itself is on the panel's
// host over https: a frame of another origin inside the panel does not
// get the panel's rights.
bool is_own_page_call(fw::Window& window, std::string_view caller_origin,
                      std::string_view panel_url = config::DEFAULT_PANEL_URL);

}  // namespace tolva::shell
