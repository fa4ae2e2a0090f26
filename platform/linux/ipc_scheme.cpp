#include "platform/linux/ipc_scheme.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "framework/json_body.hpp"

namespace tolva::linux_backend {
namespace {

struct ChannelContext {
  const fw::Channel* channel;
  WindowOf window_of;
  std::shared_ptr<const fw::AnswerRoute> answers;
};

std::string header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, name);
  return value == nullptr ? std::string() : std::string(value);
}

// No call needs more; a larger body is refused before it fills memory.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Where bodies are read first. The engine's stream gives whatever it holds
// in one read when there is room for it, and memory that is already mapped
// and warm takes it fastest; so the buffer is kept from call to call, up to
// the size of body most calls send, and only grown (with a copy of what it
// holds) when a body does not fit.
class ReadBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }
  // Room for at least one more byte, up to `limit` in all.
  void grow(std::size_t limit) {
    const std::size_t wanted = std::min(std::max(capacity_ * 2, kFirstCapacity), limit);
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (used_ > 0) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = wanted;
  }
  void set_used(std::size_t used) { used_ = used; }
  // After a large body the memory goes back.
  void done() {
    used_ = 0;
    if (capacity_ > kKeepUpTo) {
      bytes_.reset();
      capacity_ = 0;
    }
  }

 private:
  static constexpr std::size_t kFirstCapacity = 64 * 1024;
  static constexpr std::size_t kKeepUpTo = std::size_t{2} << 20;
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Reads the whole request body (the engine does not say its length) into
// a string of its size with room left for the JSON reader to read it in
// place; fails when it cannot be read, is larger than any call needs or
// does not fit in memory.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return std::string();
  thread_local ReadBuffer buffer;
  // One byte more than allowed tells a body that is too large.
  constexpr std::size_t kReadLimit = kMaxBodyBytes + 1;
  std::optional<std::string> body;
  try {
    std::size_t size = 0;
    bool ok = true;
    while (true) {
      if (size == buffer.capacity()) {
        if (size == kReadLimit) {
          ok = false;
          break;
        }
        buffer.grow(kReadLimit);
      }
      const gssize n = g_input_stream_read(stream, buffer.data() + size, buffer.capacity() - size, nullptr, nullptr);
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        break;
      }
      size += static_cast<std::size_t>(n);
      buffer.set_used(size);
    }
    if (ok && size <= kMaxBodyBytes) {
      body.emplace();
      body->reserve(size + fw::kJsonBodyPadding);
      body->append(buffer.data(), size);
    }
  } catch (const std::bad_alloc&) {
    body.reset();
  }
  buffer.done();
  g_object_unref(stream);
  return body;
}

// Sends one response; `origin` is echoed so that the engine's CORS check
// lets the calling document read it.
void finish(WebKitURISchemeRequest* request, int status, const std::string& origin, const char* content_type,
            std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.empty() ? "*" : origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, Tolva-Invoke-Key");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

constexpr const char* kUnreadable = "\"the call's arguments could not be read or are too large\"";

// Takes one request in; `taken` is set once the call's reply owns it.
void serve_call(WebKitURISchemeRequest* request, ChannelContext* context, bool& taken) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string origin = header(headers, "Origin");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    finish(request, 204, origin, nullptr, {});
    return;
  }
  const auto command = fw::command_from_path(webkit_uri_scheme_request_get_path(request));
  if (method == nullptr || g_ascii_strcasecmp(method, "POST") != 0 || !command) {
    finish(request, 400, origin, "application/json", "\"not a command call\"");
    return;
  }

  fw::ChannelRequest call;
  call.command = *command;
  call.invoke_key = header(headers, "Tolva-Invoke-Key");
  // Without the key nothing more is read: not a call of this run's pages.
  // The engine needs every request finished: an empty refusal, no answer.
  if (!context->channel->has_invoke_key(call.command, call.invoke_key)) {
    finish(request, 403, origin, nullptr, {});
    return;
  }
  call.origin = origin;
  call.content_type = header(headers, "Content-Type");
  auto body = read_body(request);
  if (!body) {
    finish(request, 413, origin, "application/json", kUnreadable);
    return;
  }
  call.body = std::move(*body);
  call.window = context->window_of(webkit_uri_scheme_request_get_web_view(request));

  auto dropped = std::make_shared<bool>(false);
  // The reply keeps the answer route, not the context: the web context
  // (and the context with it) may be gone when a late answer comes. A
  // dropped answer keeps its reference to the request, which the ending
  // process no longer needs.
  fw::Reply reply([request, origin, answers = context->answers, dropped](bool ok, std::string body) {
    const int status = *dropped ? 403 : ok ? 200 : 400;
    if (*dropped) body.clear();
    (void)answers->deliver([request, origin, status, body = std::move(body)]() mutable {
      finish(request, status, origin, "application/json", std::move(body));
      g_object_unref(request);
    });
  });
  g_object_ref(request);  // the reply's from here on
  taken = true;
  try {
    if (context->channel->handle(std::move(call), reply) == fw::ChannelOutcome::kDropped) {
      // The engine needs every request finished: an empty refusal, no answer.
      *dropped = true;
      reply.reject({});
    }
  } catch (const std::bad_alloc&) {
    reply.reject("the host ran out of memory for this call");
  }
}

// Memory running out while one call is taken in answers that call with an
// error; the application goes on.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  bool taken = false;
  try {
    serve_call(request, static_cast<ChannelContext*>(data), taken);
  } catch (const std::bad_alloc&) {
    if (!taken) finish(request, 413, {}, "application/json", kUnreadable);
  }
}

}  // namespace

void register_channel_scheme(WebKitWebContext* context, const fw::Channel& channel, WindowOf window_of,
                             std::shared_ptr<const fw::AnswerRoute> answers) {
  auto* data = new ChannelContext{&channel, std::move(window_of), std::move(answers)};
  webkit_web_context_register_uri_scheme(
      context, kChannelScheme, serve, data, [](gpointer data) { delete static_cast<ChannelContext*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kChannelScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kChannelScheme);
}

}  // namespace tolva::linux_backend
