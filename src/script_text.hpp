#pragma once
// Writing texts into JavaScript source so that the engine reads back
// exactly the text that was written.
#include <string>
#include <string_view>

namespace tolva::shell {

// A double-quoted string literal. Backslash, double quote, tab, CR, LF and
// NUL get their short escapes; characters that are invisible, combining or
// line-breaking (Grapheme_Extend; Cc, Cf, Cs, Co, Cn, Zl, Zp; Zs other than
// the space) are written as \u{hex}; everything else stays as it is.
// Takes valid UTF-8.
std::string quote_script_text(std::string_view text);

// The same literal, safe inside an HTML script element: "<" is escaped too,
// so nothing in the text can close the element.
std::string quote_script_text_for_html(std::string_view text);

}  // namespace tolva::shell
