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

}  // namespace
