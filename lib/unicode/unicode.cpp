/*
 * Walks UTF-8 text one code point at a time with ICU's U8_NEXT, and builds decoding, repair,
 * trimming, splitting and counting on that walk. The shared walker passes each visitor a code
 * point with its byte range, so visitors can cut the original text at character boundaries.
 * Functions that return string_view give slices of the caller's text, which must outlive them.
 * Encoding goes the other way through append_utf8, which also supplies the replacement character
 * during repair.
 */
#include "unicode/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tolva::unicode {
namespace {

// Calls visit(code_point, begin, end) for each character of valid UTF-8.
template <class Visit>
void for_each_scalar(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Offsets are int32_t because U8_NEXT works with them, so the text must not exceed INT32_MAX
  // bytes.
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports ill-formed bytes as a negative value; the visitor then gets U+FFFD, while
    // begin and end still span the bad source bytes.
    if (!visit(c < 0 ? kReplacementCharacter : static_cast<char32_t>(c),
               static_cast<std::size_t>(begin), static_cast<std::size_t>(i))) {
      return;
    }
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // ICU indexes with int32_t; no text the shell handles comes near 2 GiB.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  bool valid = true;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length && valid;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    valid = c >= 0;
  }
  return valid;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Each code point uses at least one byte, so this capacity is enough.
  out.reserve(bytes.size());
  for_each_scalar(bytes, [&](char32_t c, std::size_t, std::size_t) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_scalar(bytes, [&](char32_t c, std::size_t begin, std::size_t end) {
    // A genuine U+FFFD and ill-formed bytes arrive as the same code point, so the source bytes
    // tell them apart. A stray 0xFF becomes three bytes, so the output can outgrow the reserve.
    if (c == kReplacementCharacter && bytes.substr(begin, end - begin) != "\xEF\xBF\xBD") {
      append_utf8(out, c);
    } else {
      out.append(bytes.substr(begin, end - begin));
    }
    return true;
  });
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  // U8_APPEND_UNSAFE checks nothing itself, so surrogates and values past U+10FFFF must be
  // replaced first.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacementCharacter;
  }
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(code_point));
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_grapheme_extend(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_GRAPHEME_EXTEND);
}

Category general_category(char32_t code_point) {
  switch (u_charType(static_cast<UChar32>(code_point))) {
    case U_CONTROL_CHAR: return Category::kControl;
    case U_FORMAT_CHAR: return Category::kFormat;
    case U_SURROGATE: return Category::kSurrogate;
    case U_PRIVATE_USE_CHAR: return Category::kPrivateUse;
    case U_UNASSIGNED: return Category::kUnassigned;
    case U_LINE_SEPARATOR: return Category::kLineSeparator;
    case U_PARAGRAPH_SEPARATOR: return Category::kParagraphSeparator;
    case U_SPACE_SEPARATOR: return Category::kSpaceSeparator;
    default: return Category::kOther;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // first == text.size() means no visible character yet. For " a b " first becomes 1 and last ends
  // at 4, giving "a b"; the inner space stays.
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_scalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!is_white_space(c)) {
      if (first == text.size()) first = begin;
      last = end;
    }
    return true;
  });
  return first == text.size() ? text.substr(0, 0) : text.substr(first, last - first);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  // npos means that the walk is between tokens.
  std::size_t token_begin = std::string_view::npos;
  for_each_scalar(text, [&](char32_t c, std::size_t begin, std::size_t) {
    const bool space = is_white_space(c);
    if (space && token_begin != std::string_view::npos) {
      tokens.push_back(text.substr(token_begin, begin - token_begin));
      token_begin = std::string_view::npos;
    } else if (!space && token_begin == std::string_view::npos) {
      token_begin = begin;
    }
    return true;
  });
  // A token that reaches the end has no following space to close it.
  if (token_begin != std::string_view::npos) tokens.push_back(text.substr(token_begin));
  return tokens;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for_each_scalar(text, [&](char32_t, std::size_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t count = 0;
  std::size_t cut = text.size();
  for_each_scalar(text, [&](char32_t, std::size_t begin, std::size_t) {
    // Testing before counting puts the cut at the start of the first character over the limit:
    // "héy" with a limit of 2 is cut at byte 3. A limit of 0 gives an empty view.
    if (count == max_scalars) {
      cut = begin;
      return false;
    }
    ++count;
    return true;
  });
  return text.substr(0, cut);
}

}  // namespace tolva::unicode
