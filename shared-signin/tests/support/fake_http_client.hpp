/*
 * Lets a test replace the network: the constructor fixes the answer, post_json adds each call to
 * sent in order, and the test looks at sent afterwards. There is no lock, so calls and checks must
 * not overlap between threads.
 */
#pragma once
// An HttpClient that answers every request with one scripted result and
// keeps what it was asked.
#include <optional>
#include <string>
#include <vector>

#include "net/service.hpp"

namespace tolva::signin::testing {

struct SentRequest {
  std::string path;
  std::string body;
  std::optional<std::string> bearer;
};

class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(Expected<HttpReply, ServiceError> answer) : answer_(std::move(answer)) {}

  Expected<HttpReply, ServiceError> post_json(std::string_view path, std::string_view body,
                                              const std::string* bearer) override {
    // Copied, because the views and the bearer pointer need not outlive the call.
    sent.push_back({std::string(path), std::string(body),
                    bearer != nullptr ? std::optional<std::string>(*bearer) : std::nullopt});
    return answer_;
  }

  std::vector<SentRequest> sent;

 private:
  Expected<HttpReply, ServiceError> answer_;
};

inline HttpReply ok(std::string body) { return HttpReply{200, std::move(body), true}; }

}  // namespace tolva::signin::testing
