#pragma once
// The libcurl transport of the sign-in calls. One easy handle per client;
// a client is built for one operation and dropped after it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "service.hpp"

namespace tolva::signin {

inline constexpr std::string_view kSigninUserAgent = "TolvaDesktop-Signin/0.1.0";

struct CurlClientOptions {
  std::string base_url;                    // no trailing slash
  std::optional<std::string> ca_file;      // nullopt: the system's trust store
  std::chrono::milliseconds connect_timeout{4000};  // zero: libcurl's own
  std::chrono::milliseconds header_timeout{8000};   // status and headers, from the start
  std::chrono::milliseconds body_timeout{8000};     // a 2xx body, counted from its start
  std::string user_agent{kSigninUserAgent};          // empty: none sent
};

// A client with these options, or why libcurl could not make one.
Expected<std::unique_ptr<HttpClient>, std::string> build_curl_client(const CurlClientOptions& options);

// build_curl_client, or a fatal stop ("Client::new()") when that fails.
std::unique_ptr<HttpClient> make_curl_client(const CurlClientOptions& options);

// The production client: the built-in service base address, the system's
// trust store, proxies from the environment. Should that client fail to
// build, one with libcurl's defaults and a 30 s limit stands in; a client
// that cannot be built at all is a fatal stop ("Client::new()").
std::unique_ptr<HttpClient> signin_client();

namespace detail {
using ClientBuilder =
    std::function<Expected<std::unique_ptr<HttpClient>, std::string>(const CurlClientOptions&)>;
// signin_client over a given builder, so the fallback can be tested.
std::unique_ptr<HttpClient> signin_client_from(const ClientBuilder& build);
}  // namespace detail

}  // namespace tolva::signin
