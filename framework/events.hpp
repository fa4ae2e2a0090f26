#pragma once
// Page event listeners and their delivery. Pages listen through the event
// commands; the host or a page emits, and every matching listener gets the
// event in its web view.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolva::fw {

// Event names: letters, digits and "-/:_", e.g. "tolva://update-progress".
bool is_valid_event_name(std::string_view name);

class EventHub {
 public:
  // A web view's pages may hold this many listeners at once.
  static constexpr std::size_t kMaxListenersPerWebView = 1024;

  // Registers a page handler; returns the listener's id, or nothing when
  // the web view holds the most listeners it may.
  std::optional<uint32_t> listen(std::string event, std::string webview_label, uint64_t handler);
  // Removes a listener of that web view; others' listeners stay.
  void unlisten(std::string_view event, uint32_t id, std::string_view webview_label);
  void forget_webview(std::string_view webview_label);

  // Runs, for each listener of the event (in the target web view only,
  // when one is named), the script that delivers it to the page.
  using RunScript = std::function<void(const std::string& webview_label, const std::string& script)>;
  void emit(std::string_view event, const nlohmann::json& payload,
            const std::optional<std::string>& target_label, const RunScript& run) const;

 private:
  struct Listener {
    uint32_t id;
    std::string event;
    std::string webview_label;
    uint64_t handler;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  uint32_t next_id_ = 1;
};

}  // namespace tolva::fw
