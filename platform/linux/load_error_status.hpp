#pragma once
// Maps the engine's load failures to the web view's error status numbers
// (see fw::NavigationCompleted).
#include <gio/gio.h>

#include <cstdint>

namespace tolva::linux_backend {

// For the error that a failed load reports.
int32_t web_error_status(const GError* error);

// For a load refused because of the server's certificate.
int32_t web_error_status_for_tls(GTlsCertificateFlags flags);

}  // namespace tolva::linux_backend
