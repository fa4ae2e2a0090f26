/*
 * Turns UTF-8 text into a double-quoted JavaScript literal. Both public functions run quote, which
 * decodes the text to code points, gives a few characters their short escapes and asks
 * needs_brace_escape about the rest.
 */
#include "script_text.hpp"

#include <cstdio>

#include "unicode/unicode.hpp"

namespace tolva::shell {
namespace {

bool needs_brace_escape(char32_t c) {
  using unicode::Category;
  // Combining marks such as U+0301 are caught here, as no category that the switch escapes covers
  // them.
  if (unicode::is_grapheme_extend(c)) return true;
  switch (unicode::general_category(c)) {
    case Category::kControl:
    case Category::kFormat:
    case Category::kSurrogate:
    case Category::kPrivateUse:
    case Category::kUnassigned:
    case Category::kLineSeparator:
    case Category::kParagraphSeparator:
      return true;
    case Category::kSpaceSeparator:
      // U+00A0 is escaped, the plain space is not.
      return c != U' ';
    case Category::kOther:
      return false;
  }
  return false;
}

void append_brace_escape(std::string& out, char32_t c) {
  // Even eight hex digits need only 13 bytes with the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

std::string quote(std::string_view text, bool escape_less_than) {
  const std::u32string chars = unicode::decode_utf8_lossy(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    switch (c) {
      // The continue goes on to the next character; a break would fall through to the code below
      // and write this one twice.
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0':
        // "\0" before a digit would read as a legacy octal escape.
        if (i + 1 < chars.size() && chars[i + 1] >= U'0' && chars[i + 1] <= U'9') {
          append_brace_escape(out, c);
        } else {
          out += "\\0";
        }
        continue;
      default:
        break;
    }
    if (needs_brace_escape(c) || (escape_less_than && c == U'<')) {
      append_brace_escape(out, c);
    } else {
      unicode::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string quote_script_text(std::string_view text) { return quote(text, false); }

std::string quote_script_text_for_html(std::string_view text) { return quote(text, true); }

}  // namespace tolva::shell
