#pragma once
// The command channel on WebKitGTK: page calls arrive as fetch POSTs to the
// scheme "tolva-ipc" (tolva-ipc://localhost/<command>). The engine sets
// each request's Origin header to the calling document's origin, frames
// included, which the access test relies on.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "framework/answer_route.hpp"
#include "framework/channel.hpp"

namespace tolva::linux_backend {

inline constexpr const char* kChannelScheme = "tolva-ipc";
inline constexpr const char* kChannelAddress = "tolva-ipc://localhost/";

// Finds the window of the web view that made a request.
using WindowOf = std::function<std::shared_ptr<fw::Window>(WebKitWebView*)>;
// The channel and the lookup must outlive the web context; the answers of
// calls go by `answers`, which pending calls keep for as long as they need.
void register_channel_scheme(WebKitWebContext* context, const fw::Channel& channel, WindowOf window_of,
                             std::shared_ptr<const fw::AnswerRoute> answers);

}  // namespace tolva::linux_backend
