#include "framework/json_body.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tolva::fw::kFastJsonThreshold;
using tolva::fw::parse_json_body;

// The value wrapped with enough filler to take the fast reader.
std::string large(const std::string& value) {
  return R"({"filler":")" + std::string(kFastJsonThreshold, 'f') + R"(","value":)" + value + "}";
}

TEST(JsonBody, FastReaderGivesTheReferenceValue) {
  const std::string documents[] = {
      "null", "true", "false", "0", "-0", "7", "-7", "18446744073709551615", "-9223372036854775808",
      "1.5", "-2.5e-3", "1e308", R"("plain")", R"("esc \" \\ \/ \b \f \n \r \t")",
      R"("\u00e9\u200c\ud83d\ude00")", "\"\xD9\x81\xD8\xA7\"", "[]", "{}", R"([1,[2,[3,{"a":[]}]]])",
      R"({"a":1,"a":2})", R"({"b":{"c":null},"a":[true,false]})",
  };
  for (const auto& document : documents) {
    const std::string text = large(document);
    const auto fast = parse_json_body(text);
    ASSERT_TRUE(fast.has_value()) << document;
    const json reference = json::parse(text);
    EXPECT_EQ(*fast, reference) << document;
    // Same kinds of numbers too: unsigned for non-negative integers (the
    // fast reader cannot tell "-0" from "0", which compare equal anyway).
    if (document != "-0") {
      EXPECT_EQ((*fast)["value"].type(), reference["value"].type()) << document;
    }
  }
}

TEST(JsonBody, BothReadersRefuseWhatIsNotJson) {
  const std::string documents[] = {
      "", "{", "[1,]", "tru", "01", R"("\ud800")", "\"\x01\"", "\"\xFF\"", "1e400", "18446744073709551616",
      "{} trailing",
  };
  for (const auto& document : documents) {
    for (const std::string& text : {document, large(document)}) {
      const bool reference_accepts = !json::parse(text, nullptr, false).is_discarded();
      const auto parsed = parse_json_body(text);
      EXPECT_EQ(parsed.has_value(), reference_accepts) << text.substr(text.size() > 80 ? text.size() - 80 : 0);
      if (parsed && reference_accepts) {
        EXPECT_EQ(*parsed, json::parse(text));
      }
    }
  }
  const auto refused = parse_json_body("{");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the call's arguments are not valid JSON");
}

TEST(JsonBody, MegabyteStringArgument) {
  const std::string text(1 << 20, 'x');
  const auto parsed = parse_json_body(R"({"text":")" + text + R"("})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["text"], text);
}

TEST(JsonBody, DeepNestingIsRefusedBeforeReading) {
  EXPECT_EQ(tolva::fw::json_nesting_depth(R"({"a":[1,{"b":"[[[{{{"}],"c":"\"]"})"), 3u);
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_body(nested(tolva::fw::kMaxJsonDepth)).has_value());
  for (std::size_t depth : {tolva::fw::kMaxJsonDepth + 1, std::size_t{400000}}) {
    const auto refused = parse_json_body(nested(depth));
    ASSERT_FALSE(refused.has_value()) << depth;
    EXPECT_EQ(refused.error(), "the call's arguments are nested too deeply");
  }
  // Unclosed brackets count too.
  EXPECT_FALSE(parse_json_body(std::string(1000, '[')).has_value());
}

TEST(JsonBody, FastReaderKeepsTheNestingBound) {
  const auto nested = [](std::size_t depth) {
    return large(std::string(depth - 1, '[') + std::string(depth - 1, ']'));  // large() adds the outer object
  };
  for (std::string text : {nested(tolva::fw::kMaxJsonDepth), nested(tolva::fw::kMaxJsonDepth + 1)}) {
    const bool too_deep = tolva::fw::json_nesting_depth(text) > tolva::fw::kMaxJsonDepth;
    // Both forms of the call: read in place (room for the fast reader) and copied.
    const auto copied = parse_json_body(std::string_view(text));
    text.reserve(text.size() + tolva::fw::kJsonBodyPadding);
    const auto in_place = parse_json_body(text);
    for (const auto* parsed : {&copied, &in_place}) {
      ASSERT_EQ(parsed->has_value(), !too_deep) << tolva::fw::json_nesting_depth(text);
      if (too_deep) {
        EXPECT_EQ(parsed->error(), "the call's arguments are nested too deeply");
      }
    }
  }
}

TEST(JsonBody, BodiesBeyondTheKeptBuffersReadAlike) {
  // A body whose reader buffers are given back, then small and large ones again.
  for (const std::size_t size : {std::size_t{3} << 20, std::size_t{5000}, std::size_t{3} << 20}) {
    const std::string text(size, 'y');
    const auto parsed = parse_json_body(R"({"text":")" + text + R"(","n":[1,2]})");
    ASSERT_TRUE(parsed.has_value()) << size;
    EXPECT_EQ((*parsed)["text"], text);
    EXPECT_EQ((*parsed)["n"], json::array({1, 2}));
  }
}

TEST(JsonBody, WrittenTextIsNlohmannsCompactForm) {
  std::string every_ascii;
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  // Escapes at every offset of a long text, clean runs between them.
  std::string long_text;
  const char* const pieces[] = {"\"", "\\", "\x1f", "\xC3\xA9", "\n"};
  for (std::size_t i = 0; i < 400; ++i) long_text += std::string(i % 17, 'a') + pieces[i % 5];
  const json values[] = {
      nullptr, true, 0, -5, 18446744073709551615u, 2.5, 1e300, "", every_ascii, long_text, std::string("nul\0in", 6),
      "h\u00e9llo \u0633\u0644\u0627\u0645 \xF0\x9F\x98\x80", "bad \xFF\xC0\x80 utf-8 \xE2\x82", "x</script>",
      json::array(), json::object(), json::parse(R"({"b":[1,{"c":"\"q\""}],"a":null,"\u0001k":"v"})"),
      json::array({"\n\r\t\b\f", json::object({{"bad\xFE key", 1}})}),
  };
  for (const json& value : values) {
    EXPECT_EQ(tolva::fw::write_json(value), value.dump(-1, ' ', false, json::error_handler_t::replace)) << value.dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

}  // namespace
