#include "framework/events.hpp"

#include <algorithm>

#include "framework/json_body.hpp"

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
  if (matching.empty()) return;
  // The payload is written out once, whatever the number of listeners.
  // Each message reads {"event":...,"id":...,"payload":...}.
  const std::string payload_text = write_json(payload);
  for (const auto& l : matching) {
    std::string script;
    script.reserve(payload_text.size() + l.event.size() + 128);
    script += "window.__TOLVA_HOST__&&window.__TOLVA_HOST__.__deliver(";
    script += std::to_string(l.handler);
    script += ",{\"event\":";
    script += write_json(l.event);
    script += ",\"id\":";
    script += std::to_string(l.id);
    script += ",\"payload\":";
    script += payload_text;
    script += "});";
    run(l.webview_label, script);
  }
}

}  // namespace tolva::fw
