/*
 * Checks the text functions behind the sign-in hand-off: next_path cuts an address down to a path
 * on the service, escape_query_value makes a text fit for a query, and session_url joins base,
 * ticket and path into one address. The tables pair inputs with their exact results. The last test
 * feeds next_path into session_url, which does the escaping itself, so callers pass both values
 * raw.
 */
#include "url/handoff.hpp"

#include <gtest/gtest.h>

#include "config/build_config.hpp"

namespace tolva::signin {
namespace {

TEST(NextPath, ReducesAddressesToAPathOfTheirOwn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://host/app/duomir?standalone=1&sv=1.2.0.17", "/app/duomir?standalone=1&sv=1.2.0.17"},
      {"https://host?x=1", "/?x=1"},
      {"https://host#top", "/#top"},
      {"https://host", "/"},
      {" \t\u00a0https://host/a\u3000\n ", "/a"},
      {"https://host//other/x", "/other/x"},
      {"//other/x", "/other/x"},
      {"https://host///", "/"},
      {"app/x", "/x"},
      {"host:8443/p", "/p"},
      {"https://host/p#a?b", "/p#a?b"},
      {"/a?u=http://x", "/"},
      {"", "/"},
      {"   ", "/"},
      {"https://host?//x", "/?//x"},
      {"https://host/a\xff", "/a\xff"},
  };
  for (const auto& [address, path] : cases) EXPECT_EQ(next_path(address), path) << address;
}

// Found by fuzzing: a browser reads "/\evil" and "/<tab>/evil" as "//evil",
// an address on another host, so the hand-off page would go there.
TEST(NextPath, NeverLeavesTheServiceThroughBackslashesOrBreaks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://host/\\evil.example/x", "/evil.example/x"},
      {"https://host/\\\\evil.example", "/evil.example"},
      {"https://host/\t/evil.example", "/evil.example"},
      {"https://host//\n\r\\/evil.example?q", "/evil.example?q"},
      {"https://host/a\\b", "/a\\b"},
      {"https://host/a/\t/b", "/a/\t/b"},
      {"https://host/\\", "/"},
  };
  for (const auto& [address, path] : cases) EXPECT_EQ(next_path(address), path) << address;
}

TEST(EscapeQueryValue, CopiesUnreservedBytesAndEscapesTheRest) {
  // The length 4 keeps the NUL in the string; without it the text would end before its first byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/app/duomir?standalone=1&sv=1.2.0.17", "%2Fapp%2Fduomir%3Fstandalone%3D1%26sv%3D1.2.0.17"},
      {"a b+c~d", "a%20b%2Bc~d"},
      {"\xc3\xa9", "%C3%A9"},
      {"/", "%2F"},
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
      {"%", "%25"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_query_value(text), escaped) << text;
}

TEST(SessionUrl, JoinsTheBaseTheTicketAndTheNextPath) {
  const std::string base(config::kSigninBaseUrl);
  EXPECT_EQ(session_url("Tk-0.9_~z", next_path(config::DEFAULT_PANEL_URL)),
            base + "/api/sso/session?ticket=Tk-0.9_~z&next=%2Fapp%2Fduomir%3Fstandalone%3D1%26sv%3D1.2.0.17");
  // Left raw, the & would end the ticket after b, and the + could be read as a space.
  EXPECT_EQ(session_url("a+b&c", "/"), base + "/api/sso/session?ticket=a%2Bb%26c&next=%2F");
}

}  // namespace
}  // namespace tolva::signin
