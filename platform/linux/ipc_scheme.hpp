#pragma once
// The command channel on WebKitGTK: page calls arrive as fetch POSTs to the
// scheme "tolva-ipc" (tolva-ipc://localhost/<command>). The engine sets
// each request's Origin header to the calling document's origin, frames
// included, which the access test relies on.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "framework/channel.hpp"

namespace tolva::linux_backend {

inline constexpr const char* kChannelScheme = "tolva-ipc";
inline constexpr const char* kChannelAddress = "tolva-ipc://localhost/";

// Finds the window of the web view that made a request.
using WindowOf = std::function<std::shared_ptr<fw::Window>(WebKitWebView*)>;
// Runs work on the main thread, from any thread.
using PostToMain = std::function<void(std::function<void()>)>;

// The channel and the lookups must outlive the web context.
void register_channel_scheme(WebKitWebContext* context, const fw::Channel& channel, WindowOf window_of,
                             PostToMain post_to_main);

}  // namespace tolva::linux_backend
