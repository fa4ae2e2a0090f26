#pragma once
// Page event listeners and their delivery. Pages listen through the event
// commands; the host or a page emits, and every matching listener gets the
// event in its web view.
//
// A listener belongs to the document that registered it: its web view, its
// origin (as the engine reported it) and the token that the page API drew
// for that document. Only that document can remove it, listener ids are
// drawn at random, and each origin of a web view has its own quota, so a
// frame of another origin can neither remove the panel's listeners nor
// take their places.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolva::fw {

// Event names: letters, digits and "-/:_", e.g. "tolva://update-progress",
// at most kMaxEventNameBytes long.
inline constexpr std::size_t kMaxEventNameBytes = 256;
bool is_valid_event_name(std::string_view name);

// The document a listener belongs to.
struct ListenerOwner {
  std::string webview_label;
  std::string origin;    // the calling document's origin
  std::string document;  // the page API's token for that document
  bool operator==(const ListenerOwner&) const = default;
};

// Page API document tokens: 1 to kMaxDocumentTokenBytes letters and digits.
inline constexpr std::size_t kMaxDocumentTokenBytes = 64;
bool is_valid_document_token(std::string_view token);

class EventHub {
 public:
  // The listeners that one origin's documents in a web view may hold at once.
  static constexpr std::size_t kMaxListenersPerOrigin = 1024;
  // What one emit may queue for delivery, all web views together; web views
  // past it do not get the event.
  static constexpr std::size_t kMaxEmitBytes = 256u * 1024 * 1024;

  // Registers a page handler; returns the listener's id, or nothing when
  // the owner's origin holds the most listeners it may in that web view.
  std::optional<uint64_t> listen(std::string event, ListenerOwner owner, uint64_t handler);
  // Removes a listener of exactly that owner; others' listeners stay.
  // False when the owner has no such listener.
  bool unlisten(std::string_view event, uint64_t id, const ListenerOwner& owner);
  void forget_webview(std::string_view webview_label);

  // Runs, for each web view with listeners of the event (the target web
  // view only, when one is named), one script that hands the payload to
  // all of them. The payload is written out once.
  using RunScript = std::function<void(const std::string& webview_label, const std::string& script)>;
  struct Delivery {
    std::size_t webviews = 0;  // that got the event
    std::size_t skipped = 0;   // left out: the emit would have queued too much
  };
  Delivery emit(std::string_view event, const nlohmann::json& payload, const std::optional<std::string>& target_label,
                const RunScript& run) const;

 private:
  struct Listener {
    uint64_t id;
    std::string event;
    ListenerOwner owner;
    uint64_t handler;
  };
  uint64_t draw_id() const;  // under mutex_

  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace tolva::fw
