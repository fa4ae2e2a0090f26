// The floor for bench/channel_roundtrip.cpp: the same page and the same
// measurement against a bare command scheme written straight on GTK and
// WebKitGTK, without the framework. The scheme is registered the way the
// framework registers its channel (secure, CORS-enabled) and answers every
// call with `null` and the same response headers at once: no key check,
// no access test, no body read or parse, no routing, no event delivery
// (the page's emit calls are answered like any other). The page gets the
// same page API script (it is page code, not the host's), called with a
// fixed key and this program's channel address.
//
// --read-body also reads each call's body into memory the way the
// framework's scheme handler does, without parsing it, to tell the
// engine's hand-over from the host's read.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_embedded/embedded.hpp"
#include "roundtrip_report.hpp"

namespace {

using namespace tolva;

// The page is loaded from one scheme and its calls go to the other, so every call is cross-origin
// for the engine. That is why main() registers the second scheme as CORS-enabled and respond()
// sends the allow headers.
constexpr const char* kPageScheme = "tolva";
constexpr const char* kCallScheme = "tolva-ipc";
constexpr const char* kCallAddress = "tolva-ipc://localhost/";
constexpr const char* kKey = "bare-channel-key";
// 1 << 20 is 1048576. Without --read-body the big calls are answered with their body unread, so
// this constant stands in for a measured size, and the report derives its MB/s from it.
constexpr std::size_t kBigArgumentBytes = std::size_t{1} << 20;  // the page's text

// State shared by the scheme handler, the timeout and main(). It lives on main()'s stack and is
// handed to the callbacks as a raw pointer, so it must outlive gtk_main().
struct Run {
  explicit Run(const bench::RoundTripPlan& p) : plan(p), arrivals(p) {}
  bench::RoundTripPlan plan;
  bench::Arrivals arrivals;
  bool read_body = false;
  bool reported = false;
  // Stays 3 until the page's final call sets 0 or 1, so a window closed early does not look like a
  // finished run.
  int exit_code = 3;
};

// Drains the request body in 64 KiB steps; a 1 MiB body needs at least 16 reads that return data.
// End of stream (0) and a read error (-1) both end the loop, and what was read so far is returned.
// A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return {};
  std::string body;
  char buffer[65536];
  while (true) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// The body is wrapped, not copied, and the engine may read the stream after this function returns.
// The text must therefore have static lifetime, as the literal "null" and the empty view passed by
// serve_call() do.
void respond(WebKitURISchemeRequest* request, int status, const char* origin, const char* content_type,
             std::string_view body) {
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The caller's own origin is echoed back, with "*" when the request carries none.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin == nullptr ? "*" : origin);
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, Tolva-Invoke-Key");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now, so these calls drop only the local ones.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Leaves the main loop from an idle callback, so the handler that asks for it can still finish its
// response first. More than one quit may be queued, for instance by the report and then the
// window's destruction, hence the check that a loop is still running.
void quit_soon() {
  g_idle_add(
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void serve_call(WebKitURISchemeRequest* request, gpointer data) {
  // Taken before any other work, so the time spent reading a body or printing falls after this
  // call's arrival and never shifts it.
  const auto arrived = bench::Clock::now();
  auto* run = static_cast<Run*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, "Origin");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A CORS preflight is answered before the command is looked at. Counting it would add a second
  // arrival for one call and split its interval in two.
  if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    respond(request, 204, origin, nullptr, {});
    return;
  }
  std::string_view command = webkit_uri_scheme_request_get_path(request);
  // The path "/tts_stop" becomes the command "tts_stop".
  if (command.starts_with('/')) command.remove_prefix(1);

  if (command == "tts_stop") {
    run->arrivals.small.push_back(arrived);
  } else if (command == "tts_speak") {
    run->arrivals.big.push_back(arrived);
    run->arrivals.big_argument_bytes = kBigArgumentBytes;
  } else if (command == "tolva_update_chunk") {
    run->arrivals.chunks.push_back(arrived);
  }
  // These two commands carry data the bench itself needs, the phase name and the final tally, so
  // their bodies are read even without the flag.
  if (run->read_body || command == "tolva_app_ready" || command == "tts_available") {
    const std::string body = read_body(request);
    if (command == "tts_available") {
      // {"phase":"emit_quiet","edge":...} marks a phase; {} is a warm-up call.
      bool mark = false;
      for (const char* phase : {"emit_quiet", "emit_heard"}) {
        if (body.find(std::string("\"") + phase + "\"") == std::string::npos) continue;
        // Each phase is marked twice, at its start and its end; print_report() skips a phase that
        // does not have exactly two marks.
        run->arrivals.marks[phase].push_back(arrived);
        mark = true;
      }
      if (!mark) ++run->arrivals.warmup;
    }
    if (command == "tolva_app_ready") {
      const bench::PageTally tally = bench::tally_from(body);
      bench::print_report(run->read_body ? "bare-read-body" : "bare", run->arrivals, tally, run->plan.emit);
      run->reported = true;
      // A tally without a failures field reads as -1, which also gives exit code 1. The heard
      // counts are printed but not judged, since this channel delivers no events.
      run->exit_code = tally.failures == 0 ? 0 : 1;
      quit_soon();
    }
  }
  respond(request, 200, origin, "application/json", "null");
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // The path excludes the query, so the page matches whatever counts its address carries.
  if (path != "/bench.html") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_static(bench::BENCH_PAGE_HTML.data(), bench::BENCH_PAGE_HTML.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bench::BENCH_PAGE_HTML.size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Ends a stuck run with exit code 3 and shows how far the page got. Returning G_SOURCE_REMOVE
// makes it fire once.
gboolean on_timeout(gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::fprintf(stderr, "the page did not finish in %d s (%zu warm-up, %zu trivial, %zu big calls arrived)\n",
               run->plan.timeout_seconds, run->arrivals.warmup, run->arrivals.small.size(), run->arrivals.big.size());
  run->exit_code = 3;
  quit_soon();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // --read-body is this program's own; the rest is the shared plan.
  std::vector<char*> args;
  bool read_body_flag = false;
  // parse_plan() exits on a flag it does not know, so this one is filtered out first. "prog
  // --read-body --calls 50" is passed on as "prog --calls 50"; argv[0] is kept because parsing
  // starts at index 1.
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--read-body") == 0) {
      read_body_flag = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  Run run(bench::parse_plan(static_cast<int>(args.size()), args.data()));
  run.read_body = read_body_flag;

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/tolva-bare-channel";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/tolva-bare-channel";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes are registered before the view exists, so the first load already finds its
  // handlers.
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_web_context_register_uri_scheme(context, kCallScheme, serve_call, &run, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCallScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCallScheme);

  const std::string api = std::string(bench::PAGE_API_SCRIPT) + "(\"" + kKey + "\",\"" + kCallAddress + "\");\n";
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // Injected at document start, so the API is there before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare channel round trip");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // The web context can only be set at construction, hence g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit_soon(); }), nullptr);

  // With the defaults this ends in "?warmup=200&calls=2000&big=200&emit=200&update=64". The
  // timeout is not in the query; only the host enforces it.
  const std::string address = std::string(kPageScheme) + "://localhost/bench.html" + run.plan.query();
  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  g_timeout_add_seconds(static_cast<guint>(run.plan.timeout_seconds), on_timeout, &run);

  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(context);
  // Without a report the result is 3, however the loop ended.
  return run.reported ? run.exit_code : 3;
}
