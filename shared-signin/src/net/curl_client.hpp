#pragma once
// The libcurl transport of the sign-in calls. One easy handle per client;
// a client is built for one operation and dropped after it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "service.hpp"

namespace tolva::signin {

struct CurlClientOptions {
  std::string base_url;                    // no trailing slash
  std::optional<std::string> ca_file;      // nullopt: the system's trust store
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds header_timeout{8000};  // status and headers
  std::chrono::milliseconds body_timeout{8000};    // a 2xx body, counted from its start
};

std::unique_ptr<HttpClient> make_curl_client(const CurlClientOptions& options);

// The production client: the built-in service base address, the system's
// trust store, proxies from the environment. A client that cannot be built
// at all is a fatal stop ("Client::new()").
std::unique_ptr<HttpClient> signin_client();

}  // namespace tolva::signin
