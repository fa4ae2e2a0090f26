/*
 * Decides whether a window, and for a call also the calling document, is on the panel's host over
 * https. is_own_page_call tests the window first and the caller's origin second; an address that
 * does not parse gives false.
 */
#include "own_page.hpp"

#include "url/url.hpp"

namespace tolva::shell {

bool is_own_page(fw::Window& window, std::string_view panel_url) {
  const auto panel = url::parse(panel_url);
  const auto current = window.web_view().current_url();
  if (!current || !panel) return false;
  if (current->scheme() != "https") return false;
  // Host-less addresses match each other only; the parser has already
  // lower-cased and normalised both hosts.
  if (current->has_host() != panel->has_host() || current->host() != panel->host()) return false;
  return window.label() == "main";
}

bool is_own_page_call(fw::Window& window, std::string_view caller_origin, std::string_view panel_url) {
  if (!is_own_page(window, panel_url)) return false;
  const auto panel = url::parse(panel_url);
  const auto caller = url::parse(caller_origin);
  return panel && caller && is_https_on_panel_host(*caller, *panel);
}

bool is_https_on_panel_host(const url::Url& address, const url::Url& panel) {
  // The has_host test matters when neither address has a host: the two would otherwise compare
  // equal.
  return address.scheme() == "https" && address.has_host() && address.host() == panel.host();
}

}  // namespace tolva::shell
