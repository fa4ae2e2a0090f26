/*
 * Traces the language choice an installer left in the Windows registry, step by step: publisher,
 * product and identifier give candidate keys, the text printed by `reg` gives a number, and the
 * number gives a language code. The first three tests check these steps as separate functions. The
 * key-order test then runs the whole chain through a scripted command runner, so no registry is
 * read, while the last test uses the real process runner.
 */
#include "boot_language.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolva::shell;

TEST(BootLanguage, RegistryKeysFromPublisherAndIdentifier) {
  using Keys = std::vector<std::string>;
  // Without a publisher, the second dot-separated part of the identifier is used, here "tolva".
  EXPECT_EQ(installer_language_keys("Tolva-duomir", std::nullopt, "io.tolva.desktop.duomir"),
            Keys{"HKCU\\Software\\tolva\\Tolva-duomir"});
  EXPECT_EQ(installer_language_keys("P", std::string("Pub"), "io.tolva"),
            (Keys{"HKCU\\Software\\Pub\\P", "HKCU\\Software\\tolva\\P"}));
  // No dot means no second part, so there is no key to ask. An empty second part, as in "io..x",
  // still gives a key, with two backslashes in a row.
  EXPECT_EQ(installer_language_keys("P", std::nullopt, "nodots"), Keys{});
  EXPECT_EQ(installer_language_keys("P", std::nullopt, "io..x"), Keys{"HKCU\\Software\\\\P"});
  EXPECT_EQ(installer_language_keys("P", std::nullopt, "io."), Keys{"HKCU\\Software\\\\P"});
  EXPECT_EQ(installer_language_keys(std::nullopt, std::nullopt, "a.b"), Keys{"HKCU\\Software\\b\\"});
}

TEST(BootLanguage, LastTokenOfRegOutput) {
  const std::string reg_answer =
      "\r\nHKEY_CURRENT_USER\\Software\\tolva\\Tolva-duomir\r\n    Installer Language    REG_SZ    ";
  struct Case {
    std::string output;
    std::optional<uint32_t> id;
  };
  // 4294967295 is the largest uint32_t; one more gives no value instead of wrapping to 0. "1065
  // ERROR" fails because only the last token counts. Split literals such as "\xA0" "1025" keep the
  // hex escape from swallowing the digits.
  const Case cases[] = {
      {reg_answer + "1065\r\n\r\n", 1065},
      {reg_answer + "+1065", 1065},
      {"1033", 1033},
      {"x\xC2\xA0" "1025\xE3\x80\x80\n", 1025},  // Unicode white space separates
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {reg_answer + "0x429", std::nullopt},
      {"-1065", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"10a", std::nullopt},
      {"", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"1065 ERROR", std::nullopt},
      {"\xFF" "1065", std::nullopt},  // U+FFFD stays part of the token
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_language_id(c.output), c.id) << c.output;
  }
}

TEST(BootLanguage, PrimaryLanguageDecides) {
  EXPECT_EQ(language_code(1065), "fa");
  EXPECT_EQ(language_code(1033), "en");
  EXPECT_EQ(language_code(1025), "ar");
  // 0xC01 and 1025 (0x401) differ only above the low ten bits, which hold the primary language, so
  // both give "ar".
  EXPECT_EQ(language_code(0xC01), "ar");
  EXPECT_EQ(language_code(1031), "");
  EXPECT_EQ(language_code(0), "");
}

struct Runner {
  std::vector<tolva::Expected<tolva::os::CapturedOutput, std::string>> answers;
  std::vector<std::vector<std::string>> calls;
  CommandRunner get() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      EXPECT_EQ(program, "reg");
      calls.push_back(args);
      // The call is already recorded, so the first call reads answer 0. A query beyond the
      // scripted answers makes `at` throw.
      auto answer = answers.at(calls.size() - 1);
      return answer;
    };
  }
};

tolva::os::CapturedOutput output(std::string out) { return {std::move(out), "", 0}; }

TEST(BootLanguage, QueriesKeysInTurnUntilOneDecides) {
  const std::optional<std::string> product = "Tolva-duomir";
  const std::optional<std::string> publisher = "Pub";
  {
    Runner runner{{output("REG_SZ 1065")}, {}};
    EXPECT_EQ(boot_language(product, std::nullopt, "io.tolva.desktop.duomir", runner.get()), "fa");
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"query", "HKCU\\Software\\tolva\\Tolva-duomir", "/v",
                                                         "Installer Language"}));
  }
  {
    // A language other than the three still decides: the second key is not asked.
    Runner runner{{output("1031"), output("1065")}, {}};
    EXPECT_EQ(boot_language(product, publisher, "io.tolva", runner.get()), "");
    EXPECT_EQ(runner.calls.size(), 1u);
  }
  {
    // A failed start or an unparsable answer moves on to the next key.
    Runner runner{{tolva::unexpected(std::string("No such file or directory")), output("1025")}, {}};
    EXPECT_EQ(boot_language(product, publisher, "io.tolva", runner.get()), "ar");
    EXPECT_EQ(runner.calls.size(), 2u);
  }
  {
    Runner runner{{output("0x429"), output("")}, {}};
    // The result equals that of the "1031" case; only the call count shows that both keys were
    // tried.
    EXPECT_EQ(boot_language(product, publisher, "io.tolva", runner.get()), "");
    EXPECT_EQ(runner.calls.size(), 2u);
  }
}

TEST(BootLanguage, MissingRegGivesEmpty) {
  // On this system `reg` does not exist: the real runner fails to start it.
  const auto answer = tolva::os::run_and_capture("reg-which-does-not-exist", {"query"}, true);
  EXPECT_FALSE(answer.has_value());
}

}  // namespace
