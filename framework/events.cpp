/*
 * Keeps a mutex-guarded list of page listeners and turns an emitted event into script calls for
 * those that match. Registering hands out an id, and removal needs that id together with the event
 * name and the web view label. Emitting copies the matches under the lock, then builds and runs
 * the scripts after releasing it, so the callback may call back into the hub without deadlocking.
 */
#include "framework/events.hpp"

#include <algorithm>

#include "framework/json_body.hpp"

namespace tolva::fw {

bool is_valid_event_name(std::string_view name) {
  // std::all_of is true for an empty range, so the empty name has to be refused here.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::optional<uint32_t> EventHub::listen(std::string event, std::string webview_label, uint64_t handler) {
  std::lock_guard lock(mutex_);
  // Counts the web view's listeners over all events. The count and the insertion share one lock,
  // so two threads cannot both take the last free place.
  const auto held = std::count_if(listeners_.begin(), listeners_.end(),
                                  [&](const Listener& l) { return l.webview_label == webview_label; });
  if (static_cast<std::size_t>(held) >= kMaxListenersPerWebView) return std::nullopt;
  const uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(webview_label), handler});
  return id;
}

void EventHub::unlisten(std::string_view event, uint32_t id, std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  // All three must match: an id given with another event or label removes nothing, and the caller
  // is not told.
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
  // The payload is written out once, whatever the number of listeners:
  // straight into the first listener's script, and copied from there into
  // the others' (delivered in the order they listened). Each message reads {"event":...,"id":...,"payload":...}.
  const auto script_for = [](const Listener& l, std::size_t payload_size) {
    std::string script;
    script.reserve(payload_size + l.event.size() + 128);
    script += "window.__TOLVA_HOST__&&window.__TOLVA_HOST__.__deliver(";
    script += std::to_string(l.handler);
    script += ",{\"event\":";
    append_json(l.event, script);
    script += ",\"id\":";
    script += std::to_string(l.id);
    script += ",\"payload\":";
    return script;
  };
  constexpr std::string_view kEnd = "});";
  // The payload's length is unknown until it has been written, so the first script starts without
  // a size hint.
  std::string first = script_for(matching.front(), 0);
  const std::size_t payload_at = first.size();
  append_json(payload, first);
  const std::size_t payload_size = first.size() - payload_at;
  first += kEnd;
  run(matching.front().webview_label, first);
  // Taken only after kEnd is appended, because that append may reallocate `first` and leave an
  // earlier view dangling.
  const std::string_view payload_text = std::string_view(first).substr(payload_at, payload_size);
  for (std::size_t i = 1; i < matching.size(); ++i) {
    std::string script = script_for(matching[i], payload_size);
    script += payload_text;
    script += kEnd;
    run(matching[i].webview_label, script);
  }
}

}  // namespace tolva::fw
