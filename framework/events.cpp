#include "framework/events.hpp"

#include <algorithm>
#include <map>
#include <random>

#include "framework/json_body.hpp"

namespace tolva::fw {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Ids stay below 2^53 so that a page reads them exactly as numbers.
constexpr uint64_t kIdMask = (uint64_t{1} << 53) - 1;

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameBytes) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

bool is_valid_document_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxDocumentTokenBytes && std::all_of(token.begin(), token.end(), is_ascii_alnum);
}

uint64_t EventHub::draw_id() const {
  // Each id straight from the system's random source: a page that sees its
  // own ids learns nothing about another document's.
  std::random_device source;
  while (true) {
    const uint64_t id = ((uint64_t{source()} << 32) | source()) & kIdMask;
    const bool taken = id == 0 || std::any_of(listeners_.begin(), listeners_.end(),
                                              [&](const Listener& l) { return l.id == id; });
    if (!taken) return id;
  }
}

std::optional<uint64_t> EventHub::listen(std::string event, ListenerOwner owner, uint64_t handler) {
  std::lock_guard lock(mutex_);
  const auto held = std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.owner.webview_label == owner.webview_label && l.owner.origin == owner.origin;
  });
  if (static_cast<std::size_t>(held) >= kMaxListenersPerOrigin) return std::nullopt;
  const uint64_t id = draw_id();
  listeners_.push_back({id, std::move(event), std::move(owner), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, uint64_t id, const ListenerOwner& owner) {
  std::lock_guard lock(mutex_);
  return std::erase_if(listeners_, [&](const Listener& l) {
           return l.id == id && l.event == event && l.owner == owner;
         }) > 0;
}

void EventHub::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.owner.webview_label == webview_label; });
}

EventHub::Delivery EventHub::emit(std::string_view event, const nlohmann::json& payload,
                                  const std::optional<std::string>& target_label, const RunScript& run) const {
  // [handler,id] pairs of each web view's matching listeners, in the order
  // they were registered.
  std::map<std::string, std::string> handlers_by_webview;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event || (target_label && *target_label != l.owner.webview_label)) continue;
      std::string& pairs = handlers_by_webview[l.owner.webview_label];
      pairs += pairs.empty() ? "[" : ",[";
      pairs += std::to_string(l.handler);
      pairs += ',';
      pairs += std::to_string(l.id);
      pairs += ']';
    }
  }
  Delivery delivery;
  if (handlers_by_webview.empty()) return delivery;
  // One script per web view: {"event":...,"payload":...} and the pairs.
  const std::string message = "{\"event\":" + write_json(std::string(event)) + ",\"payload\":";
  const std::string payload_text = write_json(payload);
  std::size_t queued = 0;
  for (const auto& [label, pairs] : handlers_by_webview) {
    std::string script;
    static constexpr std::string_view kCall = "window.__TOLVA_HOST__&&window.__TOLVA_HOST__.__deliver(";
    const std::size_t size = kCall.size() + message.size() + payload_text.size() + pairs.size() + 8;
    if (queued + size > kMaxEmitBytes) {
      ++delivery.skipped;
      continue;
    }
    queued += size;
    script.reserve(size);
    script += kCall;
    script += message;
    script += payload_text;
    script += "},[";
    script += pairs;
    script += "]);";
    run(label, script);
    ++delivery.webviews;
  }
  return delivery;
}

}  // namespace tolva::fw
