/*
 * Checks how a shared sign-in record is built, written as JSON and read back. make_shared_record
 * applies the length and character rules and stamps the time; shared_record_json writes one fixed
 * form; parse_shared_record accepts an object or a short array and applies the same rules again,
 * so text from another writer cannot bring in a record that breaks them. The tables probe both
 * sides of the limits, since a record refused on reading counts as no record.
 */
#include "record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva::signin {
namespace {

// Exactly 16 bytes, the shortest token accepted, so dropping one character would break the tests
// that expect a record.
const std::string kToken16 = "abcdefghijklmnop";

TEST(MakeSharedRecord, LengthAndCharacterRules) {
  struct Case {
    std::string user_id;
    std::string token;
    bool ok;
  };
  // The limits are tested on both sides: 64 and 65 bytes for the id, 15 and 16 as well as 4096 and
  // 4097 for the token. The tokens with a space or a percent sign have 17 bytes, so the character
  // alone makes them fail. A dot is refused in an id but allowed in a token.
  const Case cases[] = {
      {std::string(64, 'u'), kToken16, true},
      {std::string(65, 'u'), kToken16, false},
      {"", kToken16, false},
      {"a.b", kToken16, false},
      {"A-z_0", kToken16, true},
      {"\xC3\xA9", kToken16, false},  // é: any byte outside ASCII fails
      {"u1", std::string(16, 't'), true},
      {"u1", std::string(4096, 't'), true},
      {"u1", std::string(15, 't'), false},
      {"u1", std::string(4097, 't'), false},
      {"u1", "abcdefgh ijklmnop", false},
      {"u1", "abcdefgh%ijklmnop", false},
      {"u1", "AZaz09+-./=_~xyzw", true},
  };
  for (const auto& c : cases) {
    auto record = make_shared_record(c.user_id, c.token);
    EXPECT_EQ(record.has_value(), c.ok) << c.user_id.substr(0, 10) << " / " << c.token.substr(0, 20) << " ("
                                        << c.token.size() << ")";
    if (record) {
      EXPECT_EQ(record->v, 1);
      EXPECT_EQ(record->user_id, c.user_id);
      EXPECT_EQ(record->refresh_token, c.token);
    }
  }
}

TEST(MakeSharedRecord, StampsTheCurrentTime) {
  const int64_t before = now_ms();
  auto record = make_shared_record("u1", kToken16);
  const int64_t after = now_ms();
  ASSERT_TRUE(record);
  // Both bounds are inclusive, because the three clock readings may fall in the same millisecond.
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
  EXPECT_GT(before, int64_t{1'600'000'000'000});  // a present-day clock in ms, not s or µs
}

TEST(TokenChars, EveryAllowedByteAndNothingElse) {
  // Length is no concern of this check: an empty text passes here, and make_shared_record refuses
  // short tokens itself.
  EXPECT_TRUE(token_chars_ok(""));
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, the bytes from 128 up become negative and fall outside the ranges
    // below. The view leaves out the terminating NUL, so byte 0 is not found either.
    const char c = static_cast<char>(b);
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         std::string_view("+-./=_~").find(c) != std::string_view::npos;
    EXPECT_EQ(token_chars_ok(std::string(1, c)), allowed) << b;
  }
}

TEST(SharedRecordJson, WritesTheTemplate) {
  const SharedRecord record{1, "u1", kToken16, 1735689600123};
  const std::string json = shared_record_json(record);
  EXPECT_EQ(json, R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1735689600123})");
  // The 84 bytes are 7 up to the first comma, 15 for the id member, 35 for the token member, and
  // 27 for the time with its 13 digits and the closing brace.
  EXPECT_EQ(json.size(), 84u);
  EXPECT_EQ(shared_record_json(SharedRecord{1, "u1", kToken16, -5}),
            R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-5})");
}

TEST(SharedRecordJson, EscapesLikeStandardJson) {
  // Records from make_shared_record never need it, but the writer's form is
  // fixed for any text.
  const SharedRecord record{1, "a\"b\\c/d", "\b\t\n\f\r\x01\x1f", 0};
  EXPECT_EQ(shared_record_json(record),
            R"({"v":1,"user_id":"a\"b\\c/d","refresh_token":"\b\t\n\f\r\u0001\u001f","updated_at":0})");
  // Text that is not UTF-8 cannot be written as JSON: the result is empty.
  EXPECT_EQ(shared_record_json(SharedRecord{1, "\xFF", "abcdefghijklmnop", 0}), "");
}

TEST(SharedRecordJson, RoundTrips) {
  // Both fields have their greatest length, so the reader must take whatever the builder lets
  // through. The comparison includes the time stamp.
  auto record = make_shared_record(std::string(64, 'x'), std::string(4096, '~'));
  ASSERT_TRUE(record);
  EXPECT_EQ(parse_shared_record(shared_record_json(*record)), record);
}

TEST(ParseSharedRecord, AcceptedTexts) {
  struct Case {
    std::string text;
    int64_t updated_at;
  };
  const std::string token = "\"" + kToken16 + "\"";
  // A missing updated_at reads as 0, and member order is free. Unknown members are skipped, even
  // one that holds the key v twice deeper down; at the top level a repeated key is refused. The
  // array form is version, id, token and an optional time.
  const Case cases[] = {
      {R"({"v":1,"user_id":"u1","refresh_token":)" + token + R"(,"updated_at":17})", 17},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + token + "}", 0},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + token + R"(,"updated_at":-5})", -5},
      {R"({"updated_at":3,"refresh_token":)" + token + R"(,"user_id":"u1","v":1})", 3},
      {R"({"v":1,"extra":{"deep":[1,2.5,null,true,"x",{"v":2,"v":3}]},"user_id":"u1","refresh_token":)" + token +
           "}",
       0},
      {R"({"\u0076":1,"user\u005fid":"u1","refresh_token":)" + token + "}", 0},  // keys compared unescaped
      {"[1,\"u1\"," + token + "]", 0},
      {"[1,\"u1\"," + token + ",42]", 42},
      {" \t\r\n{\"v\":1,\"user_id\":\"u\\u0031\",\"refresh_token\":" + token + "} \n", 0},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + token + R"(,"updated_at":9223372036854775807})",
       INT64_MAX},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + token + R"(,"updated_at":-9223372036854775808})",
       INT64_MIN},
  };
  for (const auto& c : cases) {
    auto record = parse_shared_record(c.text);
    ASSERT_TRUE(record) << c.text;
    EXPECT_EQ(record->user_id, "u1") << c.text;
    EXPECT_EQ(record->refresh_token, kToken16) << c.text;
    EXPECT_EQ(record->updated_at, c.updated_at) << c.text;
  }
}

TEST(ParseSharedRecord, RefusedTexts) {
  const std::string token = "\"" + kToken16 + "\"";
  // Holds the members a record needs besides v, so a case built with it fails for the one thing it
  // adds or changes.
  const std::string tail = R"("user_id":"u1","refresh_token":)" + token;
  // The record's own object is one level: 127 arrays inside it make 128 levels, the most accepted,
  // and 128 arrays make 129.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // Numbers must be written as integers: 1.0 and 1e0 equal 1 but are refused. The two large times
  // lie one step beyond INT64_MAX and INT64_MIN and must fail, not wrap around or be clipped.
  const std::string cases[] = {
      "",
      "null",
      "\"text\"",
      "17",
      "{\"v\":2," + tail + "}",                           // another version
      "{\"v\":0," + tail + "}",
      "{\"v\":1.0," + tail + "}",                         // fraction
      "{\"v\":1e0," + tail + "}",                         // exponent
      "{\"v\":\"1\"," + tail + "}",                       // string for a number
      "{\"v\":null," + tail + "}",
      "{\"v\":256," + tail + "}",
      "{\"v\":-1," + tail + "}",
      "{\"v\":[1]," + tail + "}",
      "{\"v\":1," + tail + ",\"updated_at\":1.5}",
      "{\"v\":1," + tail + ",\"updated_at\":9223372036854775808}",   // out of range
      "{\"v\":1," + tail + ",\"updated_at\":-9223372036854775809}",
      "{\"v\":1," + tail + ",\"updated_at\":\"5\"}",
      "{\"v\":1," + tail + ",\"updated_at\":null}",
      "{\"v\":1,\"user_id\":\"u1\",\"user_id\":\"u2\",\"refresh_token\":" + token + "}",  // key twice
      "{\"v\":1," + tail + ",\"x\":1,\"x\":2}",
      "{\"v\":1," + tail + "}x",                          // text after the value
      "{\"v\":1," + tail + "}{}",
      "{\"v\":1," + tail,                                 // unterminated
      "{\"user_id\":\"u1\",\"refresh_token\":" + token + "}",  // v missing
      "{\"v\":1,\"refresh_token\":" + token + "}",
      "{\"v\":1,\"user_id\":\"u1\"}",
      "{\"v\":1,\"user_id\":7,\"refresh_token\":" + token + "}",
      "{\"v\":1,\"user_id\":\"u.1\",\"refresh_token\":" + token + "}",  // breaks the rules
      "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"short\"}",
      "{\"v\":1,\"x\":" + too_deep + "," + tail + "}",   // 129 levels with the record
      "[1,\"u1\"]",
      "[1,\"u1\"," + token + ",1,2]",
      "[1,\"u1\"," + token + ",\"1\"]",
      "[2,\"u1\"," + token + "]",
      "[[1],\"u1\"," + token + "]",
      "{\"v\":1," + tail + "} // comment",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_shared_record(text)) << text;
  // 128 levels in all is still fine.
  EXPECT_TRUE(parse_shared_record("{\"v\":1,\"x\":" + deep_ok + "," + tail + "}"));
}

}  // namespace
}  // namespace tolva::signin
