#include "net/service.hpp"

#include <utility>

#include "unicode/unicode.hpp"

namespace tolva::signin {
namespace {

constexpr std::string_view kTicketPath = "/api/sso/ticket";
constexpr std::string_view kClientSessionPath = "/api/sso/client-session";
constexpr std::string_view kRefreshPath = "/api/auth/refresh";
constexpr std::string_view kLogoutPath = "/api/auth/logout";
constexpr std::string_view kPanelClientId = "vimu-desktop";
constexpr std::size_t kMinTicketBytes = 16;

// The default object of nlohmann::json is a sorted map, so dump() writes
// the keys in byte order, compactly. Text that is not UTF-8 cannot be
// written as JSON: such a request is never sent.
Expected<std::string, ServiceError> json_body(const nlohmann::json& object) {
  for (const auto& [key, value] : object.items()) {
    if (value.is_string() && !unicode::is_valid_utf8(value.get_ref<const std::string&>())) {
      return unexpected(ServiceError::Unavailable);
    }
  }
  return object.dump();
}

Expected<HttpReply, ServiceError> send(HttpClient& client, std::string_view path,
                                       const nlohmann::json& object, const std::string* bearer) {
  auto body = json_body(object);
  if (!body) return unexpected(body.error());
  return client.post_json(path, *body, bearer);
}

Expected<nlohmann::json, ServiceError> call(HttpClient& client, std::string_view path,
                                            const nlohmann::json& object, const std::string* bearer) {
  auto reply = send(client, path, object, bearer);
  if (!reply) return unexpected(reply.error());
  return read_reply(*reply);
}

// The string at `key` of an object; nullptr when the value is no object,
// the key is absent or its value is no string.
const std::string* string_field(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

const nlohmann::json* object_field(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_object()) return nullptr;
  return &*found;
}

}  // namespace

bool is_header_value(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

Expected<nlohmann::json, ServiceError> read_reply(const HttpReply& reply) {
  // 401 and 403 are the two statuses that equal 403 with bit 1 set.
  if ((reply.status | 2) == 403) return unexpected(ServiceError::Refused);
  if (reply.status < 200 || reply.status > 299) return unexpected(ServiceError::Unavailable);
  if (!reply.body_complete) return unexpected(ServiceError::BadReply);
  auto value = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return unexpected(ServiceError::BadReply);
  return value;
}

Expected<std::string, ServiceError> mint_ticket(HttpClient& client, std::string_view access) {
  // libcurl would send a line break as it stands, splitting the header.
  if (!is_header_value(access)) return unexpected(ServiceError::Unavailable);
  const std::string bearer(access);
  auto value = call(client, kTicketPath, {{"panel", kPanelClientId}}, &bearer);
  if (!value) return unexpected(value.error());
  const std::string* ticket = string_field(*value, "ticket");
  if (ticket == nullptr || ticket->size() < kMinTicketBytes) return unexpected(ServiceError::BadReply);
  return *ticket;
}

Expected<ClientSession, ServiceError> client_session(HttpClient& client, std::string_view ticket) {
  auto value = call(client, kClientSessionPath, {{"ticket", ticket}}, nullptr);
  if (!value) return unexpected(value.error());
  const nlohmann::json* user = object_field(*value, "user");
  const std::string* user_id = user != nullptr ? string_field(*user, "id") : nullptr;
  const std::string* token = string_field(*value, "token");
  const std::string* refresh_token = string_field(*value, "refreshToken");
  if (user_id == nullptr || user_id->empty() || token == nullptr || refresh_token == nullptr) {
    return unexpected(ServiceError::BadReply);
  }
  return ClientSession{*user_id, *token, *refresh_token};
}

Expected<RefreshedSession, ServiceError> refresh_session(HttpClient& client,
                                                         std::string_view refresh_token) {
  auto value = call(client, kRefreshPath, {{"refreshToken", refresh_token}}, nullptr);
  if (!value) return unexpected(value.error());
  const std::string* token = string_field(*value, "token");
  const std::string* renewed = string_field(*value, "refreshToken");
  if (token == nullptr || renewed == nullptr) return unexpected(ServiceError::BadReply);
  return RefreshedSession{*token, *renewed};
}

void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  // A sign-out everywhere goes on whatever the service answers.
  (void)send(client, kLogoutPath, {{"everywhere", true}, {"refreshToken", refresh_token}}, nullptr);
}

}  // namespace tolva::signin
