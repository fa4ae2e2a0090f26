#pragma once
// The four calls to the service's sign-in endpoints and the one classifier
// of their replies. The transport (HttpClient) is an interface: libcurl in
// production, fakes and a loopback service in tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace tolva::signin {

enum class ServiceError : uint8_t { Refused = 0, Unavailable = 1, BadReply = 2 };

// What the transport got back for one request. A 2xx body that could not be
// read whole in time is body_complete = false; other statuses may carry no
// body at all (it is never looked at).
struct HttpReply {
  long status = 0;
  std::string body;
  bool body_complete = true;
};

// One blocking POST of a JSON body to the client's base address followed by
// `path`, with Content-Type "application/json", the sign-in user agent and
// Accept "*/*"; `bearer`, when given, goes into "Authorization: Bearer …".
// Unavailable when nothing (or no status and headers) came back in time.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Expected<HttpReply, ServiceError> post_json(std::string_view path, std::string_view body,
                                                      const std::string* bearer) = 0;
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedSession {
  std::string token;
  std::string refresh_token;
};

// True when every byte may stand in an HTTP header value: no control
// character but the tab (so no line break), no DEL.
bool is_header_value(std::string_view text);

// 401/403 Refused; other non-2xx Unavailable; a 2xx body not read whole or
// not JSON BadReply; else the JSON value (any kind).
Expected<nlohmann::json, ServiceError> read_reply(const HttpReply& reply);

// An access token that is not a valid header value never reaches the
// network: Unavailable.
Expected<std::string, ServiceError> mint_ticket(HttpClient& client, std::string_view access);
Expected<ClientSession, ServiceError> client_session(HttpClient& client, std::string_view ticket);
Expected<RefreshedSession, ServiceError> refresh_session(HttpClient& client, std::string_view refresh_token);
// Every failure and every status is ignored.
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

}  // namespace tolva::signin
