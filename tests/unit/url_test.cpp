// Unit tests of the URL parser's API. The web-platform-tests cases run in
// url_conformance_test.cpp; these cover what that file does not: the
// accessors themselves, file URLs, error kinds, origin, and hostile input.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "url/percent_encode.hpp"
#include "url/url.hpp"

namespace {

using tolva::url::ParseError;
using tolva::url::Url;
using namespace std::string_view_literals;

// Resolves `input` against `base`, or parses it alone when `base` is null. An empty string is not
// null: it would be parsed as a base and fail. A base that does not parse marks the running test
// as failed and hands back the base's own error, so the caller still gets a result it can test.
tolva::Expected<Url, ParseError> parse_against(std::string_view input, const char* base) {
  if (base == nullptr) return tolva::url::parse(input);
  const auto base_url = tolva::url::parse(base);
  if (!base_url) {
    // Non-fatal on purpose of the return type: the ASSERT macros return void and cannot be used in
    // a function that returns a value. Without this record, a failure case could pass on the error
    // of its base instead of the error of its input.
    ADD_FAILURE() << "base does not parse: " << base;
    return tolva::unexpected(base_url.error());
  }
  return tolva::url::parse(input, *base_url);
}

// ---- Accessors -----------------------------------------------------------

struct ComponentCase {
  // The views in a case point into string literals, which live as long as the program, so copying
  // the case into gtest's parameter storage leaves them valid.
  const char* input;
  const char* base;  // nullptr: no base
  // The whole serialisation. The fields below must agree with it, but they are checked one by one,
  // so an accessor that cuts the string at a wrong offset shows up even when the href is right.
  std::string_view href;
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  bool has_host;
  std::string_view host;
  std::optional<uint16_t> port;
  std::string_view path;
  // Without the leading "?". An engaged but empty view means that the "?" was there with nothing
  // behind it, which the href has to preserve.
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  // True for paths such as the one of `mailto:`, which follow the scheme without a slash and are
  // not split into segments.
  bool opaque_path;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// the type. A null base is replaced by a word because streaming a null `const char*` is undefined.
void PrintTo(const ComponentCase& c, std::ostream* os) {
  *os << "input \"" << c.input << "\" base " << (c.base ? c.base : "null");
}

// Carries no state of its own. Several instantiations below share its single test body, and their
// prefixes keep the otherwise equal names `case_0`, `case_1` and so on apart.
class UrlComponents : public testing::TestWithParam<ComponentCase> {};

TEST_P(UrlComponents, MatchExpected) {
  const ComponentCase& c = GetParam();
  const auto url = parse_against(c.input, c.base);
  // Fatal, because the lines after it dereference the result. The streamed text is evaluated only
  // when the check fails, which is also the only time that an error exists to describe.
  ASSERT_TRUE(url) << tolva::url::describe(url.error());
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->username(), c.username);
  EXPECT_EQ(url->password(), c.password);
  EXPECT_EQ(url->has_host(), c.has_host);
  EXPECT_EQ(url->host(), c.host);
  // Compares two optionals, so a missing port matches only a missing port and never 0. The same
  // holds for query and fragment below, where "missing" and "empty" are different answers.
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
  EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
  const bool special = c.scheme == "http" || c.scheme == "https" || c.scheme == "ws" ||
                       c.scheme == "wss" || c.scheme == "ftp" || c.scheme == "file";
  EXPECT_EQ(url->is_special(), special);
}

// Short form for the tables; it converts to an empty optional of either type used there, the port
// number or the string view.
constexpr std::nullopt_t none = std::nullopt;

// Some rows worked through: in `a@b@c:d@e` the last "@" ends the credentials, so the earlier ones
// become %40, and the colon splits off "d" as password. `00443` is read as the number 443, the
// default of wss, and disappears. In `/a/./b/../c/%2e%2E/d`, "b" and "c" are each removed by the
// dot pair after them, the second of which is written in percent form, leaving `/a/d`. The
// apostrophe becomes %27 in the query because https is special.
INSTANTIATE_TEST_SUITE_P(
    Everyday, UrlComponents,
    testing::Values(
        ComponentCase{"https://user:pw@Example.COM:8080/a/b?q=1#frag", nullptr,
                      "https://user:pw@example.com:8080/a/b?q=1#frag", "https", "user", "pw", true,
                      "example.com", 8080, "/a/b", "q=1"sv, "frag"sv, false},
        // Empty query and fragment are present; missing ones are not.
        ComponentCase{"http://h/?#", nullptr, "http://h/?#", "http", "", "", true, "h", none, "/",
                      ""sv, ""sv, false},
        ComponentCase{"http://h", nullptr, "http://h/", "http", "", "", true, "h", none, "/", none,
                      none, false},
        ComponentCase{"http://h#", nullptr, "http://h/#", "http", "", "", true, "h", none, "/", none,
                      ""sv, false},
        ComponentCase{"HTTP://h:80/", nullptr, "http://h/", "http", "", "", true, "h", none, "/",
                      none, none, false},
        ComponentCase{"http://h:0/", nullptr, "http://h:0/", "http", "", "", true, "h", 0, "/", none,
                      none, false},
        ComponentCase{"wss://h:00443/", nullptr, "wss://h/", "wss", "", "", true, "h", none, "/",
                      none, none, false},
        ComponentCase{"ftp://:pw@h/", nullptr, "ftp://:pw@h/", "ftp", "", "pw", true, "h", none, "/",
                      none, none, false},
        ComponentCase{"http://a@b@c:d@e/", nullptr, "http://a%40b%40c:d@e/", "http", "a%40b%40c", "d",
                      true, "e", none, "/", none, none, false},
        ComponentCase{"https://h/a b?c d'#e f", nullptr, "https://h/a%20b?c%20d%27#e%20f", "https", "",
                      "", true, "h", none, "/a%20b", "c%20d%27"sv, "e%20f"sv, false},
        ComponentCase{"http://h/a/./b/../c/%2e%2E/d", nullptr, "http://h/a/d", "http", "", "", true,
                      "h", none, "/a/d", none, none, false},
        ComponentCase{"http://h/a/..", nullptr, "http://h/", "http", "", "", true, "h", none, "/",
                      none, none, false}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// Schemes outside the special list keep more of the input as written: the host is neither
// lower-cased nor decoded (`H%41st`), a backslash is an ordinary path character, and an apostrophe
// stays in the query. In `/path/..//not-a-host/`, ".." removes "path" and an empty segment
// follows, so the path starts with "//"; the href needs "/." there or it would read back as a
// host, yet `path()` does not include it. Against an opaque base only a fragment can be resolved,
// as the last row does.
INSTANTIATE_TEST_SUITE_P(
    NonSpecial, UrlComponents,
    testing::Values(
        ComponentCase{"mailto:Someone@Example.com?subject=hi", nullptr,
                      "mailto:Someone@Example.com?subject=hi", "mailto", "", "", false, "", none,
                      "Someone@Example.com", "subject=hi"sv, none, true},
        ComponentCase{"sc://", nullptr, "sc://", "sc", "", "", true, "", none, "", none, none, false},
        ComponentCase{"sc:/p?'", nullptr, "sc:/p?'", "sc", "", "", false, "", none, "/p", "'"sv, none,
                      false},
        ComponentCase{"sc://H%41st:1/a\\b", nullptr, "sc://H%41st:1/a\\b", "sc", "", "", true,
                      "H%41st", 1, "/a\\b", none, none, false},
        // A host-less path starting with "//" keeps a "/." in front of it.
        ComponentCase{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/", "web+demo", "",
                      "", false, "", none, "//not-a-host/", none, none, false},
        ComponentCase{"web+demo:/path/..//not-a-host/?q", nullptr, "web+demo:/.//not-a-host/?q",
                      "web+demo", "", "", false, "", none, "//not-a-host/", "q"sv, none, false},
        ComponentCase{"z", "web+demo:/.//x/y", "web+demo:/.//x/z", "web+demo", "", "", false, "", none,
                      "//x/z", none, none, false},
        ComponentCase{"#f", "sc:opaque?q#old", "sc:opaque?q#f", "sc", "", "", false, "", none,
                      "opaque", "q"sv, "f"sv, true}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Hosts, UrlComponents,
    testing::Values(
        ComponentCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http", "", "", true,
                      "127.0.0.1", none, "/", none, none, false},
        ComponentCase{"http://0300.0250.0.1./", nullptr, "http://192.168.0.1/", "http", "", "", true,
                      "192.168.0.1", none, "/", none, none, false},
        ComponentCase{"http://4294967295/", nullptr, "http://255.255.255.255/", "http", "", "", true,
                      "255.255.255.255", none, "/", none, none, false},
        ComponentCase{"http://[0:0:0:0:0:0:13.1.68.3]/", nullptr, "http://[::d01:4403]/", "http", "",
                      "", true, "[::d01:4403]", none, "/", none, none, false},
        // The longest run of zeros is compressed, the first of equal runs.
        ComponentCase{"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/", "http", "", "",
                      true, "[1:0:0:2::3]", none, "/", none, none, false},
        ComponentCase{"http://[1:0:0:2:0:0:3:4]:81/", nullptr, "http://[1::2:0:0:3:4]:81/", "http", "",
                      "", true, "[1::2:0:0:3:4]", 81, "/", none, none, false},
        ComponentCase{"http://[::1:0:0]/", nullptr, "http://[::1:0:0]/", "http", "", "", true,
                      "[::1:0:0]", none, "/", none, none, false},
        ComponentCase{"http://a%2Eb%41/", nullptr, "http://a.ba/", "http", "", "", true, "a.ba", none,
                      "/", none, none, false},
        ComponentCase{"https://B\xC3\xBC" "cher.example/", nullptr, "https://xn--bcher-kva.example/",
                      "https", "", "", true, "xn--bcher-kva.example", none, "/", none, none, false},
        // Non-transitional processing keeps the sharp s.
        ComponentCase{"https://fa\xC3\x9F.de/", nullptr, "https://xn--fa-hia.de/", "https", "", "",
                      true, "xn--fa-hia.de", none, "/", none, none, false},
        // No hyphen rules and no DNS length limits.
        ComponentCase{"http://-x-.ab--cd..com/", nullptr, "http://-x-.ab--cd..com/", "http", "", "",
                      true, "-x-.ab--cd..com", none, "/", none, none, false}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// The conformance file holds no file: cases, so they are covered here.
INSTANTIATE_TEST_SUITE_P(
    FileUrls, UrlComponents,
    testing::Values(
        ComponentCase{"file:///C|/demo", nullptr, "file:///C:/demo", "file", "", "", true, "", none,
                      "/C:/demo", none, none, false},
        ComponentCase{"..", "file:///C:/demo", "file:///C:/", "file", "", "", true, "", none, "/C:/",
                      none, none, false},
        ComponentCase{"file://loc%61lhost/", nullptr, "file:///", "file", "", "", true, "", none, "/",
                      none, none, false},
        ComponentCase{"file://localhost", nullptr, "file:///", "file", "", "", true, "", none, "/",
                      none, none, false},
        ComponentCase{"file://C|/x", nullptr, "file:///C:/x", "file", "", "", true, "", none, "/C:/x",
                      none, none, false},
        ComponentCase{"file:\\\\Server\\share\\f", nullptr, "file://server/share/f", "file", "", "",
                      true, "server", none, "/share/f", none, none, false},
        ComponentCase{"file:c:\\x\\y.html", "file:///tmp/p", "file:///c:/x/y.html", "file", "", "",
                      true, "", none, "/c:/x/y.html", none, none, false},
        ComponentCase{"file:x", "http://h/a/b", "file:///x", "file", "", "", true, "", none, "/x",
                      none, none, false},
        // An absolute path stays on the base's drive ...
        ComponentCase{"/x", "file://host/C:/a", "file://host/C:/x", "file", "", "", true, "host", none,
                      "/C:/x", none, none, false},
        // ... unless it names a drive of its own.
        ComponentCase{"/D:/x", "file://host/C:/a", "file://host/D:/x", "file", "", "", true, "host",
                      none, "/D:/x", none, none, false},
        ComponentCase{"C|/y", "file:///a/b?q", "file:///C:/y", "file", "", "", true, "", none, "/C:/y",
                      none, none, false},
        ComponentCase{"?n", "file:///a/b?q#f", "file:///a/b?n", "file", "", "", true, "", none, "/a/b",
                      "n"sv, none, false},
        ComponentCase{"#n", "file:///a/b?q#f", "file:///a/b?q#n", "file", "", "", true, "", none,
                      "/a/b", "q"sv, "n"sv, false},
        ComponentCase{"", "file:///a/b?q#f", "file:///a/b?q", "file", "", "", true, "", none, "/a/b",
                      "q"sv, none, false},
        ComponentCase{"file:///C:/../..", nullptr, "file:///C:/", "file", "", "", true, "", none,
                      "/C:/", none, none, false}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// ---- Resolving against a base --------------------------------------------

struct ResolveCase {
  // There is no base column, since the test body uses one fixed base for the whole table.
  const char* input;
  std::string_view href;
};

// Prints the input alone, because the test name only gives the index of the row.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << "input \"" << c.input << "\""; }

// Separate from UrlComponents since only the href matters here; the accessors are covered by the
// tables above.
class ResolveAgainstHttpBase : public testing::TestWithParam<ResolveCase> {};

// The reference resolution examples of RFC 3986, plus backslashes and
// scheme-only prefixes, which special URLs treat differently.
TEST_P(ResolveAgainstHttpBase, GivesExpectedHref) {
  // The last segment, `d;p`, is dropped before a relative path is joined on, so "g" lands beside
  // it in `/b/c/`. The query of the base survives only if the input brings neither a path nor a
  // query of its own.
  const auto url = parse_against(GetParam().input, "http://a/b/c/d;p?q");
  ASSERT_TRUE(url) << tolva::url::describe(url.error());
  EXPECT_EQ(url->href(), GetParam().href);
}

// Climbing stops at the root: for `../../../g` the directories "b" and "c" are used up by the
// first two steps, the third does nothing, and the result is `/g`. In `g;x=1/../y` the semicolon
// has no special meaning, so `g;x=1` is one segment that ".." removes. `//g` replaces the host and
// gains a "/" because a special URL cannot have an empty path.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986Examples, ResolveAgainstHttpBase,
    testing::Values(ResolveCase{"g:h", "g:h"}, ResolveCase{"g", "http://a/b/c/g"},
                    ResolveCase{"./g", "http://a/b/c/g"}, ResolveCase{"g/", "http://a/b/c/g/"},
                    ResolveCase{"/g", "http://a/g"}, ResolveCase{"//g", "http://g/"},
                    ResolveCase{"?y", "http://a/b/c/d;p?y"}, ResolveCase{"g?y", "http://a/b/c/g?y"},
                    ResolveCase{"#s", "http://a/b/c/d;p?q#s"}, ResolveCase{"g#s", "http://a/b/c/g#s"},
                    ResolveCase{";x", "http://a/b/c/;x"}, ResolveCase{"", "http://a/b/c/d;p?q"},
                    ResolveCase{".", "http://a/b/c/"}, ResolveCase{"./", "http://a/b/c/"},
                    ResolveCase{"..", "http://a/b/"}, ResolveCase{"../g", "http://a/b/g"},
                    ResolveCase{"../..", "http://a/"}, ResolveCase{"../../../g", "http://a/g"},
                    ResolveCase{"/./g", "http://a/g"}, ResolveCase{"g.", "http://a/b/c/g."},
                    ResolveCase{"..g", "http://a/b/c/..g"}, ResolveCase{"./g/.", "http://a/b/c/g/"},
                    ResolveCase{"g;x=1/../y", "http://a/b/c/y"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// A backslash counts as a slash here because the base is http. `http:g` repeats the scheme of the
// base without slashes and is therefore read as relative, while `https:g` differs from it, so "g"
// becomes a host. In the last row the outer blanks are stripped and the tab and newline dropped,
// which leaves `../g`.
INSTANTIATE_TEST_SUITE_P(
    SpecialQuirks, ResolveAgainstHttpBase,
    testing::Values(ResolveCase{"\\g", "http://a/g"}, ResolveCase{"\\\\g\\h", "http://g/h"},
                    ResolveCase{"http:g", "http://a/b/c/g"}, ResolveCase{"http:", "http://a/b/c/d;p?q"},
                    ResolveCase{"https:g", "https://g/"}, ResolveCase{"  \t../g\n ", "http://a/b/g"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// "c" replaces the last segment "b", and "?x" replaces the query. The fragment of the base is
// never inherited, so "#f" is gone from the result.
TEST(UrlResolve, CopiesCredentialsAndPortOfBase) {
  const auto url = parse_against("c?x", "http://u:p@h:81/a/b?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://u:p@h:81/a/c?x");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  // Comparing an optional with a plain number is false when the optional is empty, so a lost port
  // fails the check without being dereferenced.
  EXPECT_EQ(url->port(), 81);
}

// Two leading slashes keep nothing of the base but its scheme. If credentials or port leaked
// through, they would be sent on to a different host.
TEST(UrlResolve, NetworkPathReplacesAuthorityOfBase) {
  const auto url = parse_against("//other/x", "http://u:p@h:81/a/b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://other/x");
  EXPECT_EQ(url->username(), "");
  EXPECT_EQ(url->port(), std::nullopt);
}

// ---- Failures --------------------------------------------------------------

struct FailureCase {
  std::string_view input;
  const char* base;
  // The exact kind is compared, not just the fact of failing, so the order of the parser's checks
  // is part of what these cases pin down.
  ParseError error;
};

// Goes through PrintToString, which escapes unprintable bytes. Some inputs are ill-formed UTF-8 on
// purpose and would garble the test output if written raw.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "input \"" << testing::PrintToString(std::string(c.input)) << "\"";
}

class UrlFailures : public testing::TestWithParam<FailureCase> {};

// A case with a base goes through parse_against, so a broken base is reported as such and cannot
// pass for the expected failure.
TEST_P(UrlFailures, ReportExpectedError) {
  const FailureCase& c = GetParam();
  const auto url = parse_against(c.input, c.base);
  // Fatal because `error()` is read next. The href is streamed only if parsing succeeded, so it is
  // there to be read.
  ASSERT_FALSE(url) << "parsed as " << url->href();
  EXPECT_EQ(url.error(), c.error) << "got: " << tolva::url::describe(url.error());
}

// Near misses that need telling apart: a missing host after credentials has its own kind, distinct
// from an empty host. `%20` and `%25` are decoded first and then refused as a space and a percent
// sign. `%ff` is valid as input text and only turns bad when decoded, hence an invalid domain and
// not invalid UTF-8. `a.0x` counts as IPv4 because its last label looks like a number, and 09
// fails as octal. 4294967296 is 2^32, one too many; the twenty-digit port would overflow 64 bits
// if it were summed up unchecked.
INSTANTIATE_TEST_SUITE_P(
    ErrorKinds, UrlFailures,
    testing::Values(
        FailureCase{"foo", nullptr, ParseError::kMissingSchemeNonRelativeUrl},
        FailureCase{"", nullptr, ParseError::kMissingSchemeNonRelativeUrl},
        FailureCase{"x", "sc:opaque", ParseError::kMissingSchemeNonRelativeUrl},
        FailureCase{"?x", "sc:opaque", ParseError::kMissingSchemeNonRelativeUrl},
        FailureCase{"http://", nullptr, ParseError::kEmptyHost},
        FailureCase{"http://?x", nullptr, ParseError::kEmptyHost},
        FailureCase{"http://:80/", nullptr, ParseError::kEmptyHost},
        FailureCase{"sc://:80/", nullptr, ParseError::kEmptyHost},
        FailureCase{"http://user@/", nullptr, ParseError::kInvalidCredentialsHost},
        FailureCase{"sc://a:b@", nullptr, ParseError::kInvalidCredentialsHost},
        FailureCase{"http://a b/", nullptr, ParseError::kForbiddenHostCodePoint},
        FailureCase{"http://a%20b/", nullptr, ParseError::kForbiddenHostCodePoint},
        FailureCase{"http://%25/", nullptr, ParseError::kForbiddenHostCodePoint},
        FailureCase{"sc://a<b/", nullptr, ParseError::kForbiddenHostCodePoint},
        FailureCase{"file://h:80/", nullptr, ParseError::kForbiddenHostCodePoint},
        FailureCase{"http://\xEF\xBF\xBD/", nullptr, ParseError::kInvalidDomain},
        FailureCase{"http://%ff/", nullptr, ParseError::kInvalidDomain},
        FailureCase{"http://%C2%AD/", nullptr, ParseError::kInvalidDomain},  // maps to nothing
        FailureCase{"http://[::1/", nullptr, ParseError::kInvalidIpv6Address},
        FailureCase{"http://[1::2::3]/", nullptr, ParseError::kInvalidIpv6Address},
        FailureCase{"sc://[1:2:3:4:5:6:7:8:9]/", nullptr, ParseError::kInvalidIpv6Address},
        FailureCase{"http://[::1.2.3.04]/", nullptr, ParseError::kInvalidIpv6Address},
        FailureCase{"http://1.2.3.256/", nullptr, ParseError::kInvalidIpv4Address},
        FailureCase{"http://1.2.3.4.5/", nullptr, ParseError::kInvalidIpv4Address},
        FailureCase{"http://09/", nullptr, ParseError::kInvalidIpv4Address},
        FailureCase{"http://a.0x/x", nullptr, ParseError::kInvalidIpv4Address},
        FailureCase{"http://4294967296/", nullptr, ParseError::kInvalidIpv4Address},
        FailureCase{"http://h:65536/", nullptr, ParseError::kInvalidPort},
        FailureCase{"http://h:8a/", nullptr, ParseError::kInvalidPort},
        FailureCase{"http://h:99999999999999999999/", nullptr, ParseError::kInvalidPort}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// Ill-formed UTF-8 anywhere in the input, whatever component it falls in.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, UrlFailures,
    testing::Values(FailureCase{"http://h/\xFF", nullptr, ParseError::kInvalidUtf8},
                    FailureCase{"http://h/\xC0\xAF", nullptr, ParseError::kInvalidUtf8},  // overlong
                    FailureCase{"http://h/?\xED\xA0\x80", nullptr, ParseError::kInvalidUtf8},  // surrogate
                    FailureCase{"http://h/#\xE2\x82", nullptr, ParseError::kInvalidUtf8},  // truncated
                    FailureCase{"http://\xF4\x90\x80\x80/", nullptr, ParseError::kInvalidUtf8},  // > U+10FFFF
                    FailureCase{"\x80http://h/", nullptr, ParseError::kInvalidUtf8},
                    FailureCase{"x\xFE", "http://h/", ParseError::kInvalidUtf8}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// Walks the enum by number, which relies on the values running without gaps from 0 and on
// kInputTooLong being the last. A kind added behind it would not be visited, so new kinds belong
// before it or the bound has to move.
TEST(UrlDescribe, GivesEachErrorItsOwnText) {
  // Holds views across calls, so the texts must outlive the call that returns them. The set
  // compares contents, not addresses.
  std::set<std::string_view> seen;
  for (int i = 0; i <= static_cast<int>(ParseError::kInputTooLong); ++i) {
    const std::string_view text = tolva::url::describe(static_cast<ParseError>(i));
    EXPECT_FALSE(text.empty()) << i;
    // The fallback wording is not accepted for a listed kind; it would mean that the kind has no
    // text of its own.
    EXPECT_NE(text, "unknown error") << i;
    // `insert` reports false in `second` when an equal text is already in the set, which is how
    // two kinds sharing a description are caught.
    EXPECT_TRUE(seen.insert(text).second) << "duplicate description: " << text;
  }
  EXPECT_EQ(tolva::url::describe(ParseError::kEmptyHost), "empty host");
}

// ---- Origin and equality ---------------------------------------------------

struct OriginCase {
  const char* input;
  // The text "null" is an ordinary expected value here: an origin that cannot be compared is
  // serialised as that word, not as an empty string.
  std::string_view origin;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << "input \"" << c.input << "\""; }

class UrlOrigin : public testing::TestWithParam<OriginCase> {};

// Uses `parse` directly, since an origin depends on the URL alone and these inputs are absolute.
TEST_P(UrlOrigin, SerialisesAsExpected) {
  const auto url = tolva::url::parse(GetParam().input);
  ASSERT_TRUE(url) << tolva::url::describe(url.error());
  EXPECT_EQ(url->origin(), GetParam().origin);
}

// An origin is scheme, host and any port that is not the default, so 443 vanishes for https while
// 8080 stays, and credentials, path, query and fragment are left out. A blob URL takes the origin
// of the URL in its path, but only for http and https: with ftp, file, another blob or unparsable
// text inside, it is "null".
INSTANTIATE_TEST_SUITE_P(
    Schemes, UrlOrigin,
    testing::Values(OriginCase{"https://h:443/", "https://h"},
                    OriginCase{"http://u:p@h:8080/x?q#f", "http://h:8080"},
                    OriginCase{"ws://[::1]:81/", "ws://[::1]:81"}, OriginCase{"ftp://User@H/", "ftp://h"},
                    OriginCase{"blob:https://h:8443/0f3c", "https://h:8443"},
                    OriginCase{"blob:http://h/x", "http://h"}, OriginCase{"blob:ftp://h/", "null"},
                    OriginCase{"blob:file:///x", "null"}, OriginCase{"blob:not a url", "null"},
                    OriginCase{"blob:blob:https://h/", "null"}, OriginCase{"file:///x", "null"},
                    OriginCase{"sc://h/", "null"}, OriginCase{"data:text/plain,x", "null"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(UrlEquality, ComparesSerialisations) {
  const auto a = tolva::url::parse("HTTP://EXAMPLE.com:80/./a");
  const auto b = tolva::url::parse("http://example.com/a");
  const auto with_query = tolva::url::parse("http://example.com/a?");
  const auto with_fragment = tolva::url::parse("http://example.com/a#");
  // One fatal check for the four results, because the comparisons below dereference them.
  ASSERT_TRUE(a && b && with_query && with_fragment);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(*a == *with_query);
  EXPECT_FALSE(*a == *with_fragment);
  // Both end in an empty part, yet a bare "?" and a bare "#" are kept in the serialisation and so
  // make three distinct URLs together with `b`.
  EXPECT_FALSE(*with_query == *with_fragment);
}

// ---- Hostile input ---------------------------------------------------------

TEST(UrlHostileInput, EmbeddedNulIsEncodedOrRejected) {
  const auto path = tolva::url::parse("http://h/a\0b?c\0d#e\0f"sv);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->href(), "http://h/a%00b?c%00d#e%00f");

  // In a host there is no escaping to fall back on, so the same byte that is encoded in path,
  // query and fragment makes the parse fail.
  const auto host = tolva::url::parse("http://a\0b/"sv);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error(), ParseError::kForbiddenHostCodePoint);

  // At either end, control characters and spaces are trimmed away before parsing. NUL is included,
  // so its position decides whether it is dropped, encoded or refused.
  const auto stripped = tolva::url::parse("\0\x1F http://h/ \0"sv);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(stripped->href(), "http://h/");
}

TEST(UrlHostileInput, TabsAndNewlinesAreIgnoredEverywhere) {
  // The breaks sit inside tokens: `h\ttt\np` still reads as "http", and `8\n1` gives port 81, not
  // 8 followed by an error. Unlike the trimming of blanks, this applies in the middle of the input
  // too.
  const auto url = tolva::url::parse("h\ttt\np://u\rs@h\t:8\n1/p\ta?q\n#f\r");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://us@h:81/pa?q#f");
}

TEST(UrlHostileInput, VeryLongPathAndQuery) {
  // 1048576 bytes, used twice, so the input is a little over 2 MiB and has to stay below
  // kMaxInputLength. A plain letter needs no encoding, which is why the href must equal the input
  // byte for byte.
  const std::string segment(1 << 20, 'a');
  const std::string input = "https://h/" + segment + "?" + segment;
  const auto url = tolva::url::parse(input);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), input);
  // One more than the segment because `path()` includes the leading slash; `query()` leaves out
  // its "?", so there the sizes are equal.
  EXPECT_EQ(url->path().size(), segment.size() + 1);
  EXPECT_EQ(url->query()->size(), segment.size());
}

// In each round "x" is added and removed by "..", the percent-encoded pair finds the path already
// at the root, and "." does nothing. The 1.4 million characters therefore leave no segment behind,
// and only "end" remains.
TEST(UrlHostileInput, ManyDotSegmentsCollapse) {
  std::string input = "https://h/";
  for (int i = 0; i < 100000; ++i) input += "x/../%2e%2E/./";
  const auto url = tolva::url::parse(input + "end");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://h/end");
}

TEST(UrlHostileInput, LongDomainIsNotLengthChecked) {
  std::string host;
  // Builds 60000 bytes, far beyond the 253 characters that DNS allows for a name. The trailing dot
  // is part of the expected host, as it is not stripped from a domain.
  for (int i = 0; i < 20000; ++i) host += "ab.";
  const auto url = tolva::url::parse("http://" + host + "/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), host);
}

// Squared Katakana words (U+3300...) each map to several Katakana, so the
// Punycode label outgrows the first output buffer handed to ICU.
TEST(UrlHostileInput, ExpandingInternationalDomainRoundTrips) {
  std::string label;
  // Covers 88 code points, U+3300 to U+3357.
  for (char32_t c = 0x3300; c < 0x3358; ++c) {
    // Writes the three-byte UTF-8 form, which fits because the range lies between U+0800 and
    // U+FFFF. For U+3300 the bytes are E3 8C 80.
    label += static_cast<char>(0xE0 | (c >> 12));
    label += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    label += static_cast<char>(0x80 | (c & 0x3F));
  }
  const auto url = tolva::url::parse("https://" + label + ".example/");
  ASSERT_TRUE(url) << tolva::url::describe(url.error());
  const std::string host(url->host());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // does not scan the host.
  EXPECT_EQ(host.rfind("xn--", 0), 0u);
  // The label has 88 times 3, or 264 bytes, so the host must exceed 328 bytes. This proves that
  // the result really outgrew the input by a margin; a smaller output would leave the growing of
  // the buffer untested.
  EXPECT_GT(host.size(), label.size() + 64);
  // ToASCII output is a fixed point: parsing it again changes nothing.
  const auto again = tolva::url::parse("https://" + host + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->host(), host);
}

TEST(UrlHostileInput, InputAboveLimitIsRejected) {
  // The prefix adds 9 bytes to a run that already has the maximum length, so the input is 9 bytes
  // over the limit. It would be a valid URL otherwise, which leaves the length as the sole reason
  // to refuse it.
  const std::string input = "http://h/" + std::string(tolva::url::kMaxInputLength, 'a');
  const auto url = tolva::url::parse(input);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), ParseError::kInputTooLong);
}

// ---- Percent-encode sets ---------------------------------------------------

struct EncodeSetCase {
  tolva::url::detail::EncodeSet set;
  std::string_view encoded_printable;  // printable ASCII the set encodes
};

class UrlEncodeSets : public testing::TestWithParam<EncodeSetCase> {};

// Every set encodes C0 controls, DEL and non-ASCII bytes, plus its own
// printable characters as the URL Standard lists them.
TEST_P(UrlEncodeSets, EncodeExactlyTheirMembers) {
  // Both directions are checked: a member that is not encoded fails, and so does a character that
  // is encoded without being a member.
  const EncodeSetCase& c = GetParam();
  // The counter is an int because an unsigned char can never reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = byte >= 0x20 && byte <= 0x7E;
    // The left side also guards the cast: only printable ASCII reaches `find`, so bytes from 0x80
    // up are never turned into possibly negative chars.
    const bool expected =
        !printable || c.encoded_printable.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(tolva::url::detail::in_encode_set(c.set, static_cast<unsigned char>(byte)), expected)
        << "byte 0x" << std::hex << byte;
  }
}

using tolva::url::detail::EncodeSet;
INSTANTIATE_TEST_SUITE_P(
    Standard, UrlEncodeSets,
    testing::Values(EncodeSetCase{EncodeSet::kC0Control, ""},
                    EncodeSetCase{EncodeSet::kFragment, " \"<>`"},
                    EncodeSetCase{EncodeSet::kQuery, " \"#<>"},
                    EncodeSetCase{EncodeSet::kSpecialQuery, " \"#<>'"},
                    EncodeSetCase{EncodeSet::kPath, " \"#<>?`{}"},
                    EncodeSetCase{EncodeSet::kUserinfo, " \"#<>?`{}/:;=@[\\]^|"},
                    EncodeSetCase{EncodeSet::kComponent, " \"#<>?`{}/:;=@[\\]^|$%&+,"}),
    [](const auto& info) { return "set_" + std::to_string(info.index); });

}  // namespace
