#include "unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolva::unicode;

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::u32string decoded;
  };
  const Case cases[] = {
      {"", true, U""},
      {"abc", true, U"abc"},
      {"\xC3\xA9", true, U"\u00E9"},
      {"\xF0\x9F\x98\x80", true, U"\U0001F600"},
      {"a\xFF" "b", false, U"a\uFFFDb"},
      {"\xC0\xAF", false, U"\uFFFD\uFFFD"},              // overlong
      {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xF0\x9F\x98", false, U"\uFFFD"},                // truncated: one maximal subpart
      {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {std::string("a\0b", 3), true, std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << c.bytes;
    EXPECT_EQ(to_valid_utf8(c.bytes), encode_utf8(c.decoded)) << c.bytes;
  }
}

TEST(Utf8, EncodingReplacesNonScalars) {
  EXPECT_EQ(encode_utf8(U"\u00A0\U0010FFFF"), "\xC2\xA0\xF4\x8F\xBF\xBF");
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Properties, WhiteSpaceGraphemeExtendAndCategories) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\u200C', U'\uFEFF'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_TRUE(is_grapheme_extend(U'\u0301'));
  EXPECT_TRUE(is_grapheme_extend(U'\u200C'));
  EXPECT_FALSE(is_grapheme_extend(U'e'));

  struct Case {
    char32_t c;
    Category category;
  };
  const Case cases[] = {
      {U'\x01', Category::kControl},          {U'\u200E', Category::kFormat},
      {0xD800, Category::kSurrogate},         {U'\uE000', Category::kPrivateUse},
      {0x0378, Category::kUnassigned},        {U'\u2028', Category::kLineSeparator},
      {U'\u2029', Category::kParagraphSeparator}, {U'\u00A0', Category::kSpaceSeparator},
      {U' ', Category::kSpaceSeparator},      {U'x', Category::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(general_category(c.c), c.category) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(WhiteSpace, TrimAndSplit) {
  EXPECT_EQ(trim_white_space("  a b \n"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+200B is not White_Space, so it stays.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");

  using Tokens = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(""), Tokens{});
  EXPECT_EQ(split_white_space("   "), Tokens{});
  EXPECT_EQ(split_white_space("a"), Tokens{"a"});
  EXPECT_EQ(split_white_space("  REG_SZ\t0x429\r\n"), (Tokens{"REG_SZ", "0x429"}));
  EXPECT_EQ(split_white_space("a\xE2\x80\xA8" "b\xC2\x85" "c"), (Tokens{"a", "b", "c"}));
}

TEST(Scalars, CountingAndCutting) {
  const std::string four_byte = "\xF0\x9F\x98\x80";
  std::string text;
  for (int i = 0; i < 3; ++i) text += four_byte;
  EXPECT_EQ(count_scalars(text), 3u);
  EXPECT_EQ(count_scalars("a\xC3\xA9"), 2u);
  EXPECT_EQ(first_scalars(text, 2), four_byte + four_byte);
  EXPECT_EQ(first_scalars(text, 3), text);
  EXPECT_EQ(first_scalars(text, 10), text);
  EXPECT_EQ(first_scalars(text, 0), "");
  EXPECT_EQ(first_scalars("", 5), "");
}

}  // namespace
