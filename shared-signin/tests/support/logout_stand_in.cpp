// Linked into the tests only while this branch lacks the service calls
// (src/net/service.cpp): posts the logout request as that module does, so
// the sign-out tests see the request through their fake client.
#include <nlohmann/json.hpp>

#include "net/service.hpp"

namespace tolva::signin {

void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  const nlohmann::json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  (void)client.post_json("/api/auth/logout", body.dump(), nullptr);
}

}  // namespace tolva::signin
