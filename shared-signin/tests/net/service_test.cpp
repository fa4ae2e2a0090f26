/*
 * Checks the calls to the sign-in service without a network. A FakeHttpClient answers with a
 * canned reply or transport error and records requests in sent, so a test can compare path, body
 * and bearer, or show that nothing went out. Replies first pass the rules of read_reply, which
 * sorts them by status, completeness and JSON syntax; the calls then check the fields they need.
 * Failures come back as a ServiceError: Refused, Unavailable or BadReply.
 */
#include "net/service.hpp"

#include <gtest/gtest.h>

#include "fake_http_client.hpp"

namespace tolva::signin {
namespace {

using testing::FakeHttpClient;
using testing::ok;

// A reply and the error it must give. The loop marks the bodies as read whole, so status and text
// alone decide.
struct StatusCase {
  long status;
  std::string body;
  ServiceError expected;
};

TEST(ReadReply, FailingStatusesAndBodiesGiveTheirKinds) {
  // Just 401 and 403 mean Refused. The values 199 and 300 lie right outside the 2xx range and are
  // Unavailable although their body parses; 299 lies inside, so its HTML reaches the parser and
  // gives BadReply. A 204 fails as well, because an empty body is not JSON.
  const std::vector<StatusCase> cases = {
      {401, "{}", ServiceError::Refused},
      {403, "{}", ServiceError::Refused},
      {400, "{}", ServiceError::Unavailable},
      {402, "{}", ServiceError::Unavailable},
      {404, "{}", ServiceError::Unavailable},
      {500, "{}", ServiceError::Unavailable},
      {503, "{}", ServiceError::Unavailable},
      {199, "{}", ServiceError::Unavailable},
      {300, "{}", ServiceError::Unavailable},
      {302, "{}", ServiceError::Unavailable},
      {0, "{}", ServiceError::Unavailable},
      {204, "", ServiceError::BadReply},
      {200, "", ServiceError::BadReply},
      {200, "not json", ServiceError::BadReply},
      {200, "{\"a\":1", ServiceError::BadReply},
      {200, "{} trailing", ServiceError::BadReply},
      {200, "\"\xff\"", ServiceError::BadReply},
      {299, "<html></html>", ServiceError::BadReply},
  };
  for (const auto& c : cases) {
    const auto result = read_reply(HttpReply{c.status, c.body, true});
    ASSERT_FALSE(result.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
  }
}

TEST(ReadReply, AcceptsAnyJsonValueOfA2xx) {
  // Scalars count as well as objects, and "null" is a success that holds a JSON null. The shape is
  // therefore not checked here: a caller must test for an object before it looks up a member.
  for (const std::string body : {"{\"a\":1}", "[1,2]", "\"text\"", "12", "true", "false", "null", " {} \n"}) {
    const auto result = read_reply(HttpReply{200, body, true});
    ASSERT_TRUE(result.has_value()) << body;
    EXPECT_EQ(*result, nlohmann::json::parse(body));
  }
  EXPECT_TRUE(read_reply(HttpReply{201, "{}", true}).has_value());
  EXPECT_TRUE(read_reply(HttpReply{299, "{}", true}).has_value());
}

TEST(ReadReply, ABodyNotReadWholeIsABadReplyEvenWhenItParses) {
  const auto result = read_reply(HttpReply{200, "{}", false});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ServiceError::BadReply);
}

TEST(ReadReply, TheStatusDecidesBeforeTheBody) {
  // An empty, broken-off body would be a BadReply under a 2xx status. Here the status wins, so a
  // refusal is still reported as one when its body is lost.
  EXPECT_EQ(read_reply(HttpReply{401, "", false}).error(), ServiceError::Refused);
  EXPECT_EQ(read_reply(HttpReply{500, "", false}).error(), ServiceError::Unavailable);
}

TEST(MintTicket, SendsThePanelBodyWithTheBearer) {
  // The ticket has exactly 16 bytes, the shortest length accepted, and the extra member must be
  // ignored.
  FakeHttpClient client(ok(R"({"ticket":"0123456789abcdef","other":[1]})"));
  const auto ticket = mint_ticket(client, "access-token");
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(*ticket, "0123456789abcdef");
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].path, "/api/sso/ticket");
  EXPECT_EQ(client.sent[0].body, R"({"panel":"vimu-desktop"})");
  EXPECT_EQ(client.sent[0].bearer, "access-token");
}

TEST(MintTicket, RefusesTicketRepliesWithoutATicketOf16Bytes) {
  // These bodies are valid JSON under status 200, so read_reply accepts them and the failure comes
  // from the check of the ticket itself. "0123456789abcde" is one byte short; the others have a
  // wrong type, a wrong key or no object around the ticket.
  for (const std::string body :
       {R"({"ticket":"abc"})", R"({"ticket":"0123456789abcde"})", R"({"ticket":16})", R"({"ticket":null})",
        R"({"tickets":"0123456789abcdef"})", R"(["0123456789abcdef"])", R"("0123456789abcdef")", "{}"}) {
    FakeHttpClient client(ok(body));
    const auto ticket = mint_ticket(client, "access");
    ASSERT_FALSE(ticket.has_value()) << body;
    EXPECT_EQ(ticket.error(), ServiceError::BadReply) << body;
  }
}

TEST(MintTicket, AnAccessTokenThatIsNoHeaderValueNeverReachesTheClient) {
  // A line break in the token would end the header and start another one, as the X-Injected case
  // shows. The length 3 keeps the NUL inside its string.
  const std::vector<std::string> accesses = {"a\nb", "a\r\nX-Injected: 1", std::string("a\0b", 3), "a\x7f", "\x01"};
  for (const auto& access : accesses) {
    // The canned reply would give a valid ticket, so an error can come just from the check made
    // before sending.
    FakeHttpClient client(ok(R"({"ticket":"0123456789abcdef"})"));
    const auto ticket = mint_ticket(client, access);
    ASSERT_FALSE(ticket.has_value());
    EXPECT_EQ(ticket.error(), ServiceError::Unavailable);
    EXPECT_TRUE(client.sent.empty());
  }
}

TEST(MintTicket, PassesTheTransportsAndTheClassifiersFailures) {
  // The first client fails without any reply, the second delivers a 401 that read_reply has to
  // classify; both errors must come through unchanged.
  FakeHttpClient down(unexpected(ServiceError::Unavailable));
  EXPECT_EQ(mint_ticket(down, "a").error(), ServiceError::Unavailable);
  FakeHttpClient refusing(HttpReply{401, "", true});
  EXPECT_EQ(mint_ticket(refusing, "a").error(), ServiceError::Refused);
}

TEST(HeaderValue, AllowsTabSpaceVisibleAndNonAsciiBytes) {
  // An empty value passes. The refused bytes are control characters: 0x1f is the last one below
  // the space and 0x7f is DEL. Bytes from 0x80 up pass, such as the two of é.
  EXPECT_TRUE(is_header_value(""));
  EXPECT_TRUE(is_header_value("eyJhbGciOi.x_y-z~+/="));
  EXPECT_TRUE(is_header_value("a b\tc"));
  EXPECT_TRUE(is_header_value("\xc3\xa9"));
  EXPECT_FALSE(is_header_value("a\rb"));
  EXPECT_FALSE(is_header_value("\x1f"));
  EXPECT_FALSE(is_header_value("\x7f"));
}

TEST(ClientSession, SendsTheTicketAndReadsTheSession) {
  // An empty token is accepted here, whereas an empty user id is refused in the next test.
  FakeHttpClient client(ok(R"({"user":{"id":"u-1","name":"Ana"},"token":"","refreshToken":"r"})"));
  const auto session = client_session(client, "tick\"et\\é");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user_id, "u-1");
  EXPECT_EQ(session->token, "");
  EXPECT_EQ(session->refresh_token, "r");
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].path, "/api/sso/client-session");
  // The quote and the backslash are escaped, while é stays as its UTF-8 bytes.
  EXPECT_EQ(client.sent[0].body, "{\"ticket\":\"tick\\\"et\\\\é\"}");
  EXPECT_EQ(client.sent[0].bearer, std::nullopt);
}

TEST(ClientSession, RefusesRepliesLackingAField) {
  for (const std::string body : {
           R"({"user":{"id":""},"token":"t","refreshToken":"r"})",
           R"({"user":{"id":7},"token":"t","refreshToken":"r"})",
           R"({"user":{},"token":"t","refreshToken":"r"})",
           R"({"user":"u-1","token":"t","refreshToken":"r"})",
           R"({"token":"t","refreshToken":"r"})",
           R"({"user":{"id":"u"},"refreshToken":"r"})",
           R"({"user":{"id":"u"},"token":1,"refreshToken":"r"})",
           R"({"user":{"id":"u"},"token":"t"})",
           R"({"user":{"id":"u"},"token":"t","refreshToken":null})",
           R"([{"user":{"id":"u"},"token":"t","refreshToken":"r"}])",
       }) {
    FakeHttpClient client(ok(body));
    const auto session = client_session(client, "ticket");
    ASSERT_FALSE(session.has_value()) << body;
    EXPECT_EQ(session.error(), ServiceError::BadReply) << body;
  }
}

TEST(ClientSession, ATicketThatIsNotUtf8IsNeverSent) {
  // A lone 0xff cannot be written as JSON, so no body can be built. The reply "{}" would have led
  // to BadReply; Unavailable shows that the call stopped earlier.
  FakeHttpClient client(ok("{}"));
  EXPECT_EQ(client_session(client, "\xff").error(), ServiceError::Unavailable);
  EXPECT_TRUE(client.sent.empty());
}

TEST(RefreshSession, SendsTheRefreshTokenAndReadsThePair) {
  // Other members are ignored, so a null user does no harm to the pair.
  FakeHttpClient client(ok(R"({"token":"t2","refreshToken":"r2","user":null})"));
  const auto pair = refresh_session(client, "r1");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->token, "t2");
  EXPECT_EQ(pair->refresh_token, "r2");
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].path, "/api/auth/refresh");
  EXPECT_EQ(client.sent[0].body, R"({"refreshToken":"r1"})");
  EXPECT_EQ(client.sent[0].bearer, std::nullopt);
}

TEST(RefreshSession, RefusesRepliesLackingAField) {
  for (const std::string body : {R"({"token":"t"})", R"({"refreshToken":"r"})", R"({"token":1,"refreshToken":"r"})",
                                 R"(["t","r"])", "null"}) {
    FakeHttpClient client(ok(body));
    EXPECT_EQ(refresh_session(client, "r1").error(), ServiceError::BadReply) << body;
  }
  // The body parses, but the 403 decides before the fields are looked at.
  FakeHttpClient refusing(HttpReply{403, "{}", true});
  EXPECT_EQ(refresh_session(refusing, "r1").error(), ServiceError::Refused);
}

TEST(LogoutEverywhere, SendsEverywhereFirstAndIgnoresEveryAnswer) {
  // The answers cover success, refusal, server error, a broken-off body and a transport failure.
  // The caller gets no result, so what counts is that one request goes out and that no answer
  // causes a second.
  const std::vector<Expected<HttpReply, ServiceError>> answers = {
      ok(""), HttpReply{500, "", true}, HttpReply{401, "", true}, HttpReply{200, "", false},
      unexpected(ServiceError::Unavailable)};
  for (const auto& answer : answers) {
    FakeHttpClient client(answer);
    logout_everywhere(client, "refresh/token+=~");
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].path, "/api/auth/logout");
    // The comparison is by text, so it also fixes the member order and the unescaped slash.
    EXPECT_EQ(client.sent[0].body, R"({"everywhere":true,"refreshToken":"refresh/token+=~"})");
    EXPECT_EQ(client.sent[0].bearer, std::nullopt);
  }
}

}  // namespace
}  // namespace tolva::signin
