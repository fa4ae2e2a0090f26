/*
 * Checks the quoting that turns any text into a double-quoted JavaScript literal, in a plain form
 * and in one fit for an HTML script element. A table first fixes the exact spelling of the
 * escapes. Then a generated program is run by node, which must be on the path, and the bytes it
 * reads back are compared with the originals.
 */
#include "script_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using tolva::shell::quote_script_text;
using tolva::shell::quote_script_text_for_html;

TEST(QuoteScriptText, EscapesByTheTable) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // Texts with a NUL need an explicit length, since the constructor would otherwise stop at it.
  // "\0" "1" is split because C++ would read "\01" as a single octal escape.
  const Case cases[] = {
      {"", R"("")"},
      {"plain 'text' with spaces", R"("plain 'text' with spaces")"},
      {"a\\b\"c", R"("a\\b\"c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0x", 2), R"("\0x")"},
      // A NUL before a digit would read as an octal escape.
      {std::string("\0" "1", 2), R"("\u{0}1")"},
      {"\x01\x7F", R"("\u{1}\u{7f}")"},
      {"\xC2\xA0", R"("\u{a0}")"},                     // no-break space (Zs)
      {"\xE2\x80\x8C", R"("\u{200c}")"},               // ZWNJ (Cf)
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"e\xCC\x81", R"("e\u{301}")"},                  // combining acute (Grapheme_Extend)
      {"\xEE\x80\x80", R"("\u{e000}")"},               // private use
      {"\xCD\xB8", R"("\u{378}")"},                    // unassigned
      {"\xE3\x80\x80", R"("\u{3000}")"},               // ideographic space
      {"\xEF\xBB\xBF", R"("\u{feff}")"},
      {"\xD9\x81\xD8\xA7 \xF0\x9F\x93\xA1", "\"\xD9\x81\xD8\xA7 \xF0\x9F\x93\xA1\""},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_script_text(c.text), c.literal) << c.literal;
  }
}

TEST(QuoteScriptText, HtmlFormAlsoEscapesLessThan) {
  EXPECT_EQ(quote_script_text_for_html("a</script><b>\"\n"), R"("a\u{3c}/script>\u{3c}b>\"\n")");
}

// The loop variable is unsigned so that a byte such as 0xC2 prints as "c2"; a negative char would
// widen to ffffffc2 and be cut to "ff". The lower-case digits match what node prints.
std::string hex(std::string_view bytes) {
  std::string out;
  char buffer[3];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

// A JavaScript engine reads every literal back as exactly the text.
TEST(QuoteScriptText, JavaScriptReadsTheTextBack) {
  const std::vector<std::string> texts = {
      "https://app.tolva.io/app/duomir?standalone=1&sv=1.2.0.17",
      "https://app.tolva.io/a?q=\"x\"\\y\xC2\xA0z",
      std::string("nul\0" "7 and \0end", 14),
      "tab\tcr\rlf\nls\xE2\x80\xA8ps\xE2\x80\xA9",
      "\x01\x1F\x7F\xC2\x85\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF",
      "e\xCC\x81 \xE3\x80\x80 \xEE\x80\x80 \xCD\xB8 \xF0\x9F\x93\xA1 \xF4\x8F\xBF\xBF",
      "</script><!-- ${x} `y` 'z'",
  };
  std::ostringstream program;
  program << "'use strict';\nconst texts = [\n";
  // Each text goes in twice, plain form first; the comparison at the end relies on this order.
  for (const auto& text : texts) {
    program << quote_script_text(text) << ",\n";
    program << quote_script_text_for_html(text) << ",\n";
  }
  // Hex keeps each answer on one line even when the text itself holds line breaks.
  program << "];\nfor (const t of texts) console.log(Buffer.from(t, 'utf8').toString('hex'));\n";

  const auto path = std::filesystem::temp_directory_path() / ("quote_" + std::to_string(::getpid()) + ".js");
  // The unnamed stream closes at the end of this statement, so the file is complete before node
  // opens it.
  std::ofstream(path) << program.str();
  FILE* node = ::popen(("node " + path.string()).c_str(), "r");
  // popen starts a shell, so a missing node does not show here but as a non-zero status from
  // pclose.
  ASSERT_NE(node, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, node)) output.append(buffer, n);
  const int status = ::pclose(node);
  // Removed before the status is checked, so a failed run leaves no file behind; the message
  // prints the program instead.
  std::filesystem::remove(path);
  ASSERT_EQ(status, 0) << "node failed on:\n" << program.str();

  std::istringstream lines(output);
  std::string line;
  for (const auto& text : texts) {
    // Both forms must read back as the same text, so seven texts give fourteen lines.
    for (int form = 0; form < 2; ++form) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(line, hex(text)) << quote_script_text(text);
    }
  }
}

}  // namespace
