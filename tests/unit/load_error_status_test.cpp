#include "platform/linux/load_error_status.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace {

using tolva::linux_backend::web_error_status;
using tolva::linux_backend::web_error_status_for_tls;

TEST(LoadErrorStatus, EngineErrorsMapToStatusNumbers) {
  struct Case {
    GQuark domain;
    int code;
    int32_t status;
  };
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 6},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 13},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, 11},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 14},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, 18},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 0},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, 3},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, 9},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, 16},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, 8},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 15},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, 15},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, 16},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, 0},
      // What the engine declines to show in the page (a download, mailto:,
      // tel:) is given up, not failed: the page stays.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FAILED, 0},
      {g_quark_from_static_string("some-other-domain"), 12, 0},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(web_error_status(error), c.status) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  EXPECT_EQ(web_error_status(nullptr), 0);
}

TEST(LoadErrorStatus, CertificateFlags) {
  struct Case {
    int flags;
    int32_t status;
  };
  const Case cases[] = {
      {G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_EXPIRED, 2},
      {G_TLS_CERTIFICATE_REVOKED, 4},
      {G_TLS_CERTIFICATE_UNKNOWN_CA, 5},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, 5},
      {G_TLS_CERTIFICATE_INSECURE, 5},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, 5},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_error_status_for_tls(static_cast<GTlsCertificateFlags>(c.flags)), c.status) << c.flags;
  }
}

}  // namespace
