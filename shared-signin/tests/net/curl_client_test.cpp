// The libcurl client against a real HTTPS service on loopback, trusted
// through the test authority only.
#include "net/curl_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_service.hpp"

namespace tolva::signin {
namespace {

using namespace std::chrono_literals;
using testing::SilentListener;
using testing::stalled;
using testing::TestAnswer;
using testing::TestRequest;
using testing::TestService;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTicketReply = R"({"ticket":"0123456789abcdef"})";

class CurlClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback traffic must not be sent to a proxy of the environment.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }

  // Limits that a loaded machine keeps apart from the stalls' short ones.
  CurlClientOptions options(std::chrono::milliseconds header = 5s, std::chrono::milliseconds body = 5s) {
    CurlClientOptions loopback;
    loopback.base_url = service.base_url();
    loopback.ca_file = testing::test_ca_file();
    loopback.connect_timeout = 2000ms;
    loopback.header_timeout = header;
    loopback.body_timeout = body;
    return loopback;
  }
  std::unique_ptr<HttpClient> client(std::chrono::milliseconds header = 5s,
                                     std::chrono::milliseconds body = 5s) {
    return make_curl_client(options(header, body));
  }
  TestRequest only_request() {
    const auto requests = service.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? TestRequest{} : requests.front();
  }

  TestService service;
};

TEST_F(CurlClientTest, MintTicketSendsTheExactRequest) {
  service.answer("/api/sso/ticket", TestAnswer{200, std::string(kTicketReply)});
  const auto ticket = mint_ticket(*client(), "eyJ0.access-token_~+/=");
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(*ticket, "0123456789abcdef");

  const TestRequest request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/sso/ticket");
  EXPECT_EQ(request.body, R"({"panel":"vimu-desktop"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "TolvaDesktop-Signin/0.1.0");
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("Authorization"), "Bearer eyJ0.access-token_~+/=");
  EXPECT_EQ(request.header("Content-Length"), "24");
  for (const char* name : {"Content-Type", "User-Agent", "Accept", "Authorization"}) {
    EXPECT_EQ(request.header_count(name), 1u) << name;
  }
  EXPECT_EQ(request.header_count("Expect"), 0u);
}

TEST_F(CurlClientTest, TheOtherCallsSendTheirBodiesWithoutAuthorization) {
  service.answer("/api/sso/client-session",
                 TestAnswer{200, R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})"});
  service.answer("/api/auth/refresh", TestAnswer{200, R"({"token":"t2","refreshToken":"r2"})"});
  service.answer("/api/auth/logout", TestAnswer{204, ""});
  const std::string long_token(4096, 'R');  // a body past libcurl's Expect threshold
  auto http = client();

  const auto session = client_session(*http, "ticket-\u00e9");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user_id, "u1");
  const auto pair = refresh_session(*http, long_token);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->refresh_token, "r2");
  logout_everywhere(*http, "r/+=~");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/sso/client-session");
  EXPECT_EQ(requests[0].body, "{\"ticket\":\"ticket-\u00e9\"}");
  EXPECT_EQ(requests[1].path, "/api/auth/refresh");
  EXPECT_EQ(requests[1].body, "{\"refreshToken\":\"" + long_token + "\"}");
  EXPECT_EQ(requests[2].path, "/api/auth/logout");
  EXPECT_EQ(requests[2].body, R"({"everywhere":true,"refreshToken":"r/+=~"})");
  // One client, one connection: the operation pays for one handshake.
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header_count("Authorization"), 0u) << request.path;
    EXPECT_EQ(request.header("User-Agent"), "TolvaDesktop-Signin/0.1.0");
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

TEST_F(CurlClientTest, EveryStatusClassEndsInItsKind) {
  struct Case {
    int status;
    std::string body;
    ServiceError expected;
  };
  const std::vector<Case> cases = {
      {401, "{}", ServiceError::Refused},     {403, "{}", ServiceError::Refused},
      {400, "{}", ServiceError::Unavailable}, {404, "{}", ServiceError::Unavailable},
      {500, "{}", ServiceError::Unavailable}, {302, "{}", ServiceError::Unavailable},
      {204, "", ServiceError::BadReply},      {200, "<html>", ServiceError::BadReply},
      {200, "[1]", ServiceError::BadReply},   {200, R"({"ticket":"abc"})", ServiceError::BadReply},
  };
  for (const auto& c : cases) {
    service.answer("/api/sso/ticket", TestAnswer{c.status, c.body});
    const auto ticket = mint_ticket(*client(), "access");
    ASSERT_FALSE(ticket.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(ticket.error(), c.expected) << c.status << " " << c.body;
  }
}

TEST_F(CurlClientTest, AnAccessTokenWithALineFeedNeverReachesTheService) {
  service.answer("/api/sso/ticket", TestAnswer{200, std::string(kTicketReply)});
  auto http = client();
  EXPECT_EQ(mint_ticket(*http, "token\nX-Injected: 1").error(), ServiceError::Unavailable);
  const std::string bearer = "token\r\nX-Injected: 1";
  EXPECT_EQ(http->post_json("/api/sso/ticket", "{}", &bearer).error(), ServiceError::Unavailable);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CurlClientTest, AServiceThatNeverAnswersIsUnavailableAfterTheHeaderTimeOut) {
  service.answer("/api/auth/refresh", stalled(TestAnswer::Stall::BeforeHeaders));
  const auto started = Clock::now();
  EXPECT_EQ(refresh_session(*client(400ms), "r").error(), ServiceError::Unavailable);
  EXPECT_GE(Clock::now() - started, 400ms);
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(CurlClientTest, ABodyThatStallsAfterTheHeadersIsABadReply) {
  service.answer("/api/sso/ticket",
                 stalled(TestAnswer::Stall::AfterHeaders, 200, R"({"ticket":"01234)"));
  const auto started = Clock::now();
  EXPECT_EQ(mint_ticket(*client(5s, 400ms), "access").error(), ServiceError::BadReply);
  EXPECT_GE(Clock::now() - started, 400ms);
}

TEST_F(CurlClientTest, TheBodyHasItsOwnTimeOutCountedFromTheHeaders) {
  // Headers after 1.2 s of a 2 s limit, then a stalled body with 1 s of its
  // own: the call outlasts the header limit and still ends in BadReply.
  service.answer("/api/sso/ticket", [](const TestRequest&) {
    std::this_thread::sleep_for(1200ms);
    return stalled(TestAnswer::Stall::AfterHeaders, 200, "{");
  });
  const auto started = Clock::now();
  EXPECT_EQ(mint_ticket(*client(2000ms, 1000ms), "access").error(), ServiceError::BadReply);
  EXPECT_GE(Clock::now() - started, 2200ms);
}

TEST_F(CurlClientTest, AFailingStatusIsNotKeptWaitingForItsBody) {
  service.answer("/api/auth/refresh", stalled(TestAnswer::Stall::AfterHeaders, 500, "{"));
  const auto started = Clock::now();
  EXPECT_EQ(refresh_session(*client(5s, 30s), "r").error(), ServiceError::Unavailable);
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(CurlClientTest, TheSystemStoreDoesNotTrustTheTestService) {
  service.answer("/api/sso/ticket", TestAnswer{200, std::string(kTicketReply)});
  auto untrusting = options();
  untrusting.ca_file.reset();
  EXPECT_EQ(mint_ticket(*make_curl_client(untrusting), "access").error(), ServiceError::Unavailable);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CurlClientTest, ConnectingAloneHasItsOwnTimeOut) {
  // The silent listener completes TCP but never the TLS handshake.
  SilentListener silent;
  auto silent_options = options(20s);
  silent_options.base_url = silent.base_url();
  silent_options.connect_timeout = 300ms;
  const auto started = Clock::now();
  EXPECT_EQ(mint_ticket(*make_curl_client(silent_options), "access").error(), ServiceError::Unavailable);
  const auto took = Clock::now() - started;
  // libcurl checks its limits on its own millisecond clock, which can fire
  // a fraction of a millisecond before ours has counted 300 ms.
  EXPECT_GE(took, 299ms);
  EXPECT_LT(took, 10s);
}

// libcurl by itself sends a request again when the connection it reused
// dies before an answer: a one-time ticket would go out twice.
TEST_F(CurlClientTest, ARequestIsSentOnceEvenWhenItsReusedConnectionDies) {
  using Break = TestAnswer::Break;
  for (const Break how : {Break::Reset, Break::Garbage}) {
    TestService fresh;
    fresh.answer("/api/auth/refresh", TestAnswer{200, R"({"token":"t","refreshToken":"r"})"});
    fresh.answer("/api/sso/client-session", testing::broken(how));
    auto reused = options();
    reused.base_url = fresh.base_url();
    auto http = make_curl_client(reused);
    ASSERT_TRUE(refresh_session(*http, "r").has_value());
    EXPECT_EQ(client_session(*http, "ticket").error(), ServiceError::Unavailable);
    const auto requests = fresh.requests();
    ASSERT_EQ(requests.size(), 2u) << "the client session's request was sent again";
    EXPECT_EQ(requests[1].remote_port, requests[0].remote_port) << "the second call reused the connection";
  }
}

TEST_F(CurlClientTest, NothingListeningIsUnavailable) {
  auto closed = options();
  {
    TestService gone;
    closed.base_url = gone.base_url();
  }
  EXPECT_EQ(refresh_session(*make_curl_client(closed), "r").error(), ServiceError::Unavailable);
}

TEST_F(CurlClientTest, TakesItsProxyFromTheEnvironment) {
  service.answer("/api/auth/refresh", TestAnswer{200, R"({"token":"t","refreshToken":"r"})"});
  std::string closed_port;
  {
    TestService gone;
    closed_port = std::to_string(gone.port());
  }
  ::setenv("https_proxy", ("http://127.0.0.1:" + closed_port).c_str(), 1);
  const auto through_proxy = refresh_session(*client(), "r");
  ::unsetenv("https_proxy");
  ASSERT_FALSE(through_proxy.has_value());
  EXPECT_EQ(through_proxy.error(), ServiceError::Unavailable);
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(refresh_session(*client(), "r").has_value());
}

// The production limits: status and headers within 8 s.
TEST_F(CurlClientTest, AServiceThatNeverAnswersIsUnavailableAfterEightSeconds) {
  service.answer("/api/sso/ticket", stalled(TestAnswer::Stall::BeforeHeaders));
  const CurlClientOptions defaults;
  auto real = options(defaults.header_timeout, defaults.body_timeout);
  real.connect_timeout = defaults.connect_timeout;
  const auto started = Clock::now();
  EXPECT_EQ(mint_ticket(*make_curl_client(real), "access").error(), ServiceError::Unavailable);
  const auto took = Clock::now() - started;
  EXPECT_GE(took, 8s);
  EXPECT_LT(took, 12s);
}

TEST(SigninClient, UsesTheBuiltInBaseAndTheSystemStoreWithTheSigninLimits) {
  std::vector<CurlClientOptions> seen;
  auto http = detail::signin_client_from([&](const CurlClientOptions& options) {
    seen.push_back(options);
    return build_curl_client(options);
  });
  ASSERT_NE(http, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].base_url, "https://app.tolva.io");
  EXPECT_EQ(seen[0].ca_file, std::nullopt);
  EXPECT_EQ(seen[0].connect_timeout, 4s);
  EXPECT_EQ(seen[0].header_timeout, 8s);
  EXPECT_EQ(seen[0].body_timeout, 8s);
  EXPECT_EQ(seen[0].user_agent, "TolvaDesktop-Signin/0.1.0");
}

TEST(SigninClient, FallsBackToDefaultsWhenTheFirstBuildFails) {
  std::vector<CurlClientOptions> seen;
  auto http = detail::signin_client_from(
      [&](const CurlClientOptions& options) -> Expected<std::unique_ptr<HttpClient>, std::string> {
        seen.push_back(options);
        if (seen.size() == 1) return unexpected(std::string("no TLS"));
        return build_curl_client(options);
      });
  ASSERT_NE(http, nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].base_url, "https://app.tolva.io");
  EXPECT_EQ(seen[1].connect_timeout, 0ms);
  EXPECT_EQ(seen[1].header_timeout, 30s);
  EXPECT_EQ(seen[1].body_timeout, 30s);
  EXPECT_EQ(seen[1].user_agent, "");
}

TEST(SigninClientDeathTest, AClientThatCannotBeBuiltAtAllIsFatal) {
  EXPECT_DEATH(detail::signin_client_from([](const CurlClientOptions&) -> Expected<std::unique_ptr<HttpClient>, std::string> {
                 return unexpected(std::string("no TLS backend"));
               }),
               "Client::new\\(\\).*no TLS backend");
}

}  // namespace
}  // namespace tolva::signin
