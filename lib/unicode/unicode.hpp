#pragma once
// Unicode helpers on UTF-8 text, backed by ICU's character properties.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::unicode {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal ill-formed subsequence by U+FFFD
// (the WHATWG "decode" behaviour, which ICU's U8_NEXT follows).
std::u32string decode_utf8_lossy(std::string_view bytes);
// Same replacement, re-encoded as UTF-8; valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Character properties.
bool is_white_space(char32_t code_point);       // White_Space
bool is_grapheme_extend(char32_t code_point);   // Grapheme_Extend

// The general categories that the shell distinguishes; every other
// category is kOther.
enum class Category { kControl, kFormat, kSurrogate, kPrivateUse, kUnassigned,
                      kLineSeparator, kParagraphSeparator, kSpaceSeparator, kOther };
Category general_category(char32_t code_point);

// The following take valid UTF-8 (run to_valid_utf8 first on outside bytes).

// Drops leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
// The maximal runs of characters that are not White_Space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Number of Unicode scalar values.
std::size_t count_scalars(std::string_view text);
// The longest prefix holding at most max_scalars scalar values.
std::string_view first_scalars(std::string_view text, std::size_t max_scalars);

}  // namespace tolva::unicode
