#include "framework/events.hpp"

#include <algorithm>

namespace tolva::fw {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::optional<uint32_t> EventHub::listen(std::string event, std::string webview_label, uint64_t handler) {
  std::lock_guard lock(mutex_);
  const auto held = std::count_if(listeners_.begin(), listeners_.end(),
                                  [&](const Listener& l) { return l.webview_label == webview_label; });
  if (static_cast<std::size_t>(held) >= kMaxListenersPerWebView) return std::nullopt;
  const uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(webview_label), handler});
  return id;
}

void EventHub::unlisten(std::string_view event, uint32_t id, std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.id == id && l.event == event && l.webview_label == webview_label;
  });
}

void EventHub::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload,
                    const std::optional<std::string>& target_label, const RunScript& run) const {
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event == event && (!target_label || *target_label == l.webview_label)) matching.push_back(l);
    }
  }
  for (const auto& l : matching) {
    const nlohmann::json message = {{"event", l.event}, {"id", l.id}, {"payload", payload}};
    const std::string script = "window.__TOLVA_HOST__&&window.__TOLVA_HOST__.__deliver(" +
                               std::to_string(l.handler) + "," +
                               message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
    run(l.webview_label, script);
  }
}

}  // namespace tolva::fw
