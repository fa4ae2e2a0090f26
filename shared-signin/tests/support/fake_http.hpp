#pragma once
// An HttpClient that records every request and answers from a script, for
// tests of the sign-in logic without a network.
#include <deque>
#include <string>
#include <vector>

#include "net/service.hpp"

namespace tolva::signin::testing {

struct RecordedRequest {
  std::string path;
  std::string body;
  std::optional<std::string> bearer;
};

class FakeHttpClient final : public HttpClient {
 public:
  Expected<HttpReply, ServiceError> post_json(std::string_view path, std::string_view body,
                                              const std::string* bearer) override {
    requests.push_back({std::string(path), std::string(body), bearer ? std::optional(*bearer) : std::nullopt});
    if (replies.empty()) return unexpected(ServiceError::Unavailable);
    auto reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }

  // Answered in order; once empty, every request is Unavailable (a service
  // that cannot be reached).
  std::deque<Expected<HttpReply, ServiceError>> replies;
  std::vector<RecordedRequest> requests;
};

}  // namespace tolva::signin::testing
