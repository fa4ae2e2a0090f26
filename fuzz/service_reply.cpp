// The sign-in service's replies, as a misbehaving or hostile service may
// send them: any status and any body. Each call must classify the reply by
// the rules (401/403 refused, other non-2xx unavailable, a 2xx body that is
// not JSON or lacks a needed field a bad reply) and hand back exactly the
// fields the reply holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "net/service.hpp"

namespace {

using nlohmann::json;
using tolva::signin::ServiceError;

class ScriptedClient final : public tolva::signin::HttpClient {
 public:
  explicit ScriptedClient(tolva::signin::HttpReply reply) : reply_(std::move(reply)) {}
  tolva::Expected<tolva::signin::HttpReply, ServiceError> post_json(std::string_view, std::string_view body,
                                                                    const std::string*) override {
    // What the shell sends is always JSON of its own making.
    FUZZ_CHECK(!json::parse(body, nullptr, false).is_discarded());
    return reply_;
  }

 private:
  tolva::signin::HttpReply reply_;
};

// A JSON string field of an object value, as the rules read it.
const std::string* text(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const long statuses[] = {200, 201, 204, 299, 300, 401, 403, 400, 404, 500, 199, 0, -1};
  const auto pick = input.ConsumeIntegralInRange<std::size_t>(0, std::size(statuses));
  const long status = pick < std::size(statuses) ? statuses[pick] : input.ConsumeIntegral<long>();
  const bool complete = input.ConsumeIntegralInRange<int>(0, 15) != 0;
  const tolva::signin::HttpReply reply{status, input.ConsumeRemainingBytesAsString(), complete};

  // The expected kind of failure before any field is looked at.
  std::optional<ServiceError> failure;
  const json value = json::parse(reply.body, nullptr, false);
  if (status == 401 || status == 403) {
    failure = ServiceError::Refused;
  } else if (status < 200 || status > 299) {
    failure = ServiceError::Unavailable;
  } else if (!complete || value.is_discarded()) {
    failure = ServiceError::BadReply;
  }
  const auto read = tolva::signin::read_reply(reply);
  FUZZ_CHECK(read.has_value() == !failure.has_value());
  if (failure) FUZZ_CHECK(read.error() == *failure);
  if (read) FUZZ_CHECK(*read == value);

  ScriptedClient client(reply);
  const auto ticket = tolva::signin::mint_ticket(client, "access-token");
  const auto session = tolva::signin::client_session(client, "ticket-0123456789");
  const auto refreshed = tolva::signin::refresh_session(client, "refresh-0123456789");
  if (failure) {
    FUZZ_CHECK(!ticket && ticket.error() == *failure);
    FUZZ_CHECK(!session && session.error() == *failure);
    FUZZ_CHECK(!refreshed && refreshed.error() == *failure);
    return 0;
  }

  const std::string* ticket_field = text(value, "ticket");
  if (ticket_field != nullptr && ticket_field->size() >= 16) {
    FUZZ_CHECK(ticket.has_value() && *ticket == *ticket_field);
  } else {
    FUZZ_CHECK(!ticket && ticket.error() == ServiceError::BadReply);
  }

  const std::string* user_id = value.is_object() && value.contains("user") ? text(value["user"], "id") : nullptr;
  const std::string* token = text(value, "token");
  const std::string* refresh_token = text(value, "refreshToken");
  if (user_id != nullptr && !user_id->empty() && token != nullptr && refresh_token != nullptr) {
    FUZZ_CHECK(session.has_value() && session->user_id == *user_id && session->token == *token &&
               session->refresh_token == *refresh_token);
  } else {
    FUZZ_CHECK(!session && session.error() == ServiceError::BadReply);
  }
  if (token != nullptr && refresh_token != nullptr) {
    FUZZ_CHECK(refreshed.has_value() && refreshed->token == *token && refreshed->refresh_token == *refresh_token);
  } else {
    FUZZ_CHECK(!refreshed && refreshed.error() == ServiceError::BadReply);
  }
  return 0;
}
