/*
 * Checks, through tables of inputs, how the shell picks its start address and window title and how
 * it finds an argument that isn't valid UTF-8. The functions are called directly with argument
 * lists and language tags, so no application or window is made. An accepted address must come back
 * byte for byte as typed; a refused one gives the default panel address.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include "config/build_config.hpp"

namespace {

using tolva::config::DEFAULT_PANEL_URL;
using tolva::shell::choose_start_url;

TEST(StartAddress, FirstArgumentOnThePanelHostIsKeptAsTyped) {
  const std::string panel(DEFAULT_PANEL_URL);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The host must match as a whole, so subdomains, the parent domain and longer names are refused.
  // The port may differ: 8443 is kept, but 99999 is above 65535, the largest port a URL can hold.
  const Case cases[] = {
      {{"tolva_duomir"}, panel},
      {{"tolva_duomir", "https://app.tolva.io:8443/app/other?x=1#f"}, "https://app.tolva.io:8443/app/other?x=1#f"},
      {{"tolva_duomir", "https://app.tolva.io:443/"}, "https://app.tolva.io:443/"},
      {{"tolva_duomir", "HTTPS://APP.Tolva.IO/app/duomir"}, "HTTPS://APP.Tolva.IO/app/duomir"},
      {{"tolva_duomir", "  https://app.tolva.io/x \n"}, "  https://app.tolva.io/x \n"},
      {{"tolva_duomir", "https://user:pw@app.tolva.io/"}, "https://user:pw@app.tolva.io/"},
      {{"tolva_duomir", "https://app.tolva.io/a?q=\"\\\xC2\xA0"}, "https://app.tolva.io/a?q=\"\\\xC2\xA0"},
      // Anything else falls back silently.
      {{"tolva_duomir", "http://app.tolva.io/app/duomir"}, panel},
      {{"tolva_duomir", "https://x.app.tolva.io/"}, panel},
      {{"tolva_duomir", "https://tolva.io/"}, panel},
      {{"tolva_duomir", "https://play.tolva.io/"}, panel},
      {{"tolva_duomir", "https://app.tolva.io.evil.example/"}, panel},
      {{"tolva_duomir", "app.tolva.io/app/duomir"}, panel},
      {{"tolva_duomir", "https://app.tolva.io:99999/"}, panel},
      {{"tolva_duomir", ""}, panel},
      {{"tolva_duomir", "--flag"}, panel},
      // Later arguments are ignored.
      {{"tolva_duomir", "https://evil.example/", "https://app.tolva.io/"}, panel},
      {{"tolva_duomir", "https://app.tolva.io/1", "https://evil.example/"}, "https://app.tolva.io/1"},
  };
  for (const auto& c : cases) {
    // Each row has at least the program name, so `back()` has something to print.
    EXPECT_EQ(choose_start_url(c.args), c.expected) << c.args.back();
  }
}

TEST(StartAddress, HostIsComparedInTheParsersForm) {
  // Percent-encoded and full-width forms of the host parse to the same host.
  EXPECT_EQ(choose_start_url({"p", "https://app.tolva.%69o/"}), "https://app.tolva.%69o/");
  EXPECT_EQ(choose_start_url({"p", "https://app\xEF\xBC\x8Etolva.io/"}), "https://app\xEF\xBC\x8Etolva.io/");
}

TEST(WindowTitle, PersianOfAnyRegionGivesSorvin) {
  struct Case {
    const char* tag;
    const char* title;
  };
  // "far" rules out a plain prefix match: it starts with "fa", but another letter follows instead
  // of a separator or the end.
  const Case cases[] = {
      {"fa", "Sorvin"},      {"fa_IR.UTF-8", "Sorvin"}, {"fa-AF", "Sorvin"}, {"FA_ir", "Sorvin"},
      {"fa@latin", "Sorvin"}, {"en_US.UTF-8", "Orvessa"}, {"ar_SA", "Orvessa"}, {"far", "Orvessa"},
      {"", "Orvessa"},       {"C", "Orvessa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tolva::shell::title_for_language(c.tag), c.title) << c.tag;
  }
}

TEST(Arguments, FirstInvalidUtf8ArgumentIsFound) {
  EXPECT_EQ(tolva::shell::first_invalid_argument({"prog", "https://app.tolva.io/\xC3\xA9"}), -1);
  EXPECT_EQ(tolva::shell::first_invalid_argument({"prog", "ok", "bad\xFF"}), 2);
  // The index counts the program name as 0. C0 AF is an overlong form, which UTF-8 forbids.
  EXPECT_EQ(tolva::shell::first_invalid_argument({"pro\xC0\xAFg"}), 0);
}

}  // namespace
