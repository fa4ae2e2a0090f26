#include "platform/linux/load_error_status.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace tolva::linux_backend {
namespace {

enum Status : int32_t {
  kUnknown = 0,
  kCertificateCommonNameIncorrect = 1,
  kCertificateExpired = 2,
  kClientCertificateContainsErrors = 3,
  kCertificateRevoked = 4,
  kCertificateInvalid = 5,
  kServerUnreachable = 6,
  kTimeout = 7,
  kInvalidServerResponse = 8,
  kConnectionAborted = 9,
  kConnectionReset = 10,
  kDisconnected = 11,
  kCannotConnect = 12,
  kHostNameNotResolved = 13,
  kOperationCanceled = 14,
  kRedirectFailed = 15,
  kUnexpectedError = 16,
  kProxyAuthenticationRequired = 18,
};

int32_t io_error_status(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED: return kOperationCanceled;
    case G_IO_ERROR_TIMED_OUT: return kTimeout;
    case G_IO_ERROR_CONNECTION_REFUSED: return kCannotConnect;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE: return kServerUnreachable;
    case G_IO_ERROR_HOST_NOT_FOUND: return kHostNameNotResolved;
    // Also G_IO_ERROR_BROKEN_PIPE: one code for a connection the peer dropped.
    case G_IO_ERROR_CONNECTION_CLOSED: return kConnectionReset;
    case G_IO_ERROR_NOT_CONNECTED: return kDisconnected;
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH: return kProxyAuthenticationRequired;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED: return kCannotConnect;
    case G_IO_ERROR_INVALID_DATA: return kInvalidServerResponse;
    default: return kUnknown;
  }
}

int32_t tls_error_status(int code) {
  switch (code) {
    case G_TLS_ERROR_BAD_CERTIFICATE: return kCertificateInvalid;
    case G_TLS_ERROR_CERTIFICATE_REQUIRED:
    case G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD: return kClientCertificateContainsErrors;
    case G_TLS_ERROR_EOF: return kConnectionAborted;
    default: return kUnexpectedError;
  }
}

int32_t soup_error_status(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING: return kInvalidServerResponse;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI: return kRedirectFailed;
    default: return kUnexpectedError;
  }
}

int32_t webkit_network_error_status(int code) {
  switch (code) {
    case WEBKIT_NETWORK_ERROR_CANCELLED: return kOperationCanceled;
    case WEBKIT_NETWORK_ERROR_TRANSPORT: return kUnexpectedError;
    // A scheme without a handler here: the load was given up before it
    // reached anything, and the page stays as it was.
    case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return kOperationCanceled;
    default: return kUnknown;
  }
}

// The engine declined to show the navigation in the page: a link with a
// scheme it does not handle (mailto:, tel:), a response it cannot show or
// hands to a download. Nothing failed to load, and the page stays as it
// was, so these count as given up rather than failed.
int32_t webkit_policy_error_status(int code) {
  switch (code) {
    case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
    case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI:
    case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE: return kOperationCanceled;
    default: return kUnknown;
  }
}

}  // namespace

int32_t web_error_status(const GError* error) {
  if (error == nullptr) return kUnknown;
  if (error->domain == G_IO_ERROR) return io_error_status(error->code);
  if (error->domain == G_RESOLVER_ERROR) return kHostNameNotResolved;
  if (error->domain == G_TLS_ERROR) return tls_error_status(error->code);
  if (error->domain == SOUP_SESSION_ERROR) return soup_error_status(error->code);
  if (error->domain == WEBKIT_NETWORK_ERROR) return webkit_network_error_status(error->code);
  if (error->domain == WEBKIT_POLICY_ERROR) return webkit_policy_error_status(error->code);
  return kUnknown;
}

int32_t web_error_status_for_tls(GTlsCertificateFlags flags) {
  // One number for possibly several faults: the most specific first.
  if (flags & G_TLS_CERTIFICATE_REVOKED) return kCertificateRevoked;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return kCertificateExpired;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return kCertificateCommonNameIncorrect;
  return kCertificateInvalid;
}

}  // namespace tolva::linux_backend
