/*
 * Answers page requests for one URI scheme from an in-memory asset table. Registration hands the
 * engine a bare pointer to the table, and serve gets it back with each request, looks the path up
 * and finishes the request with either the bytes or an error.
 */
#include "platform/linux/local_scheme.hpp"

namespace tolva::linux_backend {
namespace {

// Takes what follows the last dot, case included: "/a.min.js" gives "js", while "/A.JS" falls
// through to the generic type.
const char* mime_type_for(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const fw::AssetTable*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Rewriting the path itself also gives the root the type text/html below.
  if (path.empty() || path == "/") path = "/index.html";
  auto body = assets.read(path);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body->size());
  // g_bytes_new copies the data, so the stream stays valid after body is destroyed on return.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, size, mime_type_for(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string local_page_address(const std::string& path) {
  return std::string(kLocalScheme) + "://localhost/" + path;
}

void register_local_scheme(WebKitWebContext* context, const fw::AssetTable& assets) {
  // The table stays the caller's, hence no destroy function; serve casts the pointer back to
  // const.
  webkit_web_context_register_uri_scheme(context, kLocalScheme, serve,
                                         const_cast<fw::AssetTable*>(&assets), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kLocalScheme);
}

}  // namespace tolva::linux_backend
