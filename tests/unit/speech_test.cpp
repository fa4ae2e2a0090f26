#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech.hpp"
#include "speech_rules.hpp"
#include "support/stand_ins.hpp"

namespace {

using namespace tolva;
using nlohmann::json;

// --- Arguments -----------------------------------------------------------------

struct RateCase {
  float rate;
  const char* expected;
};

TEST(SpeechRate, IsTheClientsScaleInWholeSteps) {
  const RateCase cases[] = {
      {1.0F, "0"},    {0.5F, "-50"}, {1.5F, "50"},   {2.0F, "100"},   {3.0F, "100"},  {0.1F, "-90"},
      {0.0F, "-90"},  {-5.0F, "-90"}, {0.05F, "-90"}, {1.999F, "100"}, {0.754F, "-25"},
      // halves away from zero; a negative zero is written "0"
      {1.125F, "13"}, {0.875F, "-13"}, {0.995F, "0"},
      // 32-bit arithmetic: in 64 bits these would give 25 and -88
      {1.255F, "26"}, {0.115F, "-89"},
      {std::numeric_limits<float>::infinity(), "100"},     {-std::numeric_limits<float>::infinity(), "-90"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::speech_rate_argument(c.rate), c.expected) << c.rate;
}

TEST(SpeechLanguage, IsThePartBeforeTheFirstHyphenOrUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"},     {"", ""},
      {"-x", ""},      {"_x", ""},      {"zh-Hant-TW", "zh"}, {"pt_BR-x", "pt"},
  };
  for (const auto& [lang, expected] : cases) EXPECT_EQ(shell::speech_language_argument(lang), expected) << lang;
}

TEST(SpeechText, IsCutToFourHundredScalarValues) {
  const std::string four_byte = "\xF0\x9F\x98\x80";  // one scalar, four bytes
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += four_byte;
  EXPECT_EQ(shell::text_to_speak(wide), wide) << "1,600 bytes of 400 scalars pass whole";
  EXPECT_EQ(shell::text_to_speak(wide + "x"), wide);
  EXPECT_EQ(shell::text_to_speak(std::string(401, 'a')), std::string(400, 'a'));
  EXPECT_EQ(shell::text_to_speak(" hi \n"), " hi \n") << "kept as it is, not trimmed";
  // What is blank after the cut counts, not before it.
  EXPECT_EQ(shell::text_to_speak(std::string(400, ' ') + "x"), std::nullopt);
}

TEST(SpeechText, WhiteSpaceOnlyIsNothingToSay) {
  for (const char* blank : {"", " ", " \n\t\r ", "\xE2\x80\x83\xC2\xA0", "\xE3\x80\x80\n"}) {
    EXPECT_EQ(shell::text_to_speak(blank), std::nullopt) << blank;
  }
}

TEST(SpeechArguments, RateThenLanguageThenTheTextAfterTheEndOfOptions) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(shell::speech_arguments(1.0F, std::nullopt, "hi"), (Args{"-r", "0", "--", "hi"}));
  EXPECT_EQ(shell::speech_arguments(0.5F, std::string("fa-IR"), "-C"), (Args{"-r", "-50", "-l", "fa", "--", "-C"}));
  EXPECT_EQ(shell::speech_arguments(2.0F, std::string(""), "x"), (Args{"-r", "100", "-l", "", "--", "x"}));
}

// --- Commands with stand-in programs --------------------------------------------

// `which` answers with the given status; `spd-say` logs, waits a moment
// on the cancel (so that a caller that does not wait is seen), and logs
// where its standard output goes.
struct SpeechFixture : testing::Test {
  fakes::StandIns programs;
  fakes::Harness harness;
  shell::CommandEnvironment env = shell::system_command_environment();

  void SetUp() override { which_answers(0); }
  void which_answers(int status) const {
    programs.add("which", "log which \"$@\"; echo /usr/bin/spd-say; exit " + std::to_string(status));
  }
  void add_speech_client() const {
    programs.add("spd-say",
                 "out=$(/usr/bin/readlink /proc/$$/fd/1)\n"
                 "if [ \"$1\" = -C ]; then /usr/bin/sleep 0.3; log spd-say \"$@\"; log cancel-done \"$out\"; exit 3; fi\n"
                 "log spd-say \"$@\"; log speaking \"$out\"; /usr/bin/sleep 0.5; log spoken");
  }

  std::string run(shell::CommandBody body, const char* command, json args = json::object()) {
    return fakes::run_command(harness, command, std::move(args), [&](shell::HostCall& call) { body(call, env); });
  }
  std::string ask_available(shell::SpeechProbeCache& cache) {
    return fakes::run_command(harness, "tts_available", json::object(),
                              [&](shell::HostCall& call) { shell::tts_available_cached(call, env, cache); });
  }
};

TEST_F(SpeechFixture, SpeakCancelsWaitsThenStartsTheClientWithoutWaiting) {
  add_speech_client();
  const std::string outcome =
      run(shell::tts_speak, "tts_speak", {{"text", "-r 100 hello"}, {"lang", "fa_IR"}, {"rate", 1.5}});
  EXPECT_EQ(outcome, "ok null");
  // The cancel ended before the answer; the utterance had not.
  const auto at_answer = programs.log();
  ASSERT_GE(at_answer.size(), 3U);
  EXPECT_EQ(at_answer[0], "which [spd-say]");
  EXPECT_EQ(at_answer[1], "spd-say [-C]");
  EXPECT_TRUE(at_answer[2].starts_with("cancel-done")) << at_answer[2];
  EXPECT_EQ(std::count(at_answer.begin(), at_answer.end(), "spoken"), 0) << "the utterance was waited for";

  const auto lines = programs.wait_for_lines(6);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[3], "spd-say [-r] [50] [-l] [fa] [--] [-r 100 hello]");
  EXPECT_EQ(lines[4], "speaking [/dev/null]");
  EXPECT_EQ(lines[5], "spoken");
  EXPECT_NE(lines[2], "cancel-done [/dev/null]") << "the cancel keeps the shell's output";
}

TEST_F(SpeechFixture, DefaultsGiveRateZeroAndNoLanguage) {
  add_speech_client();
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", "hi"}, {"lang", nullptr}, {"rate", nullptr}}), "ok null");
  const auto lines = programs.wait_for_lines(6);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[3], "spd-say [-r] [0] [--] [hi]");
}

TEST_F(SpeechFixture, BlankTextStartsNothingNotEvenTheCancel) {
  add_speech_client();
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", " \n\t "}}), "ok null");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(programs.log(), std::vector<std::string>{"which [spd-say]"});
}

TEST_F(SpeechFixture, WithoutTheClientSpeakFailsEvenForBlankTextAndStopAnswersNull) {
  which_answers(1);
  add_speech_client();
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", " "}}), "no tts backend");
  EXPECT_EQ(run(shell::tts_stop, "tts_stop"), "ok null");
  EXPECT_EQ(programs.log(), (std::vector<std::string>{"which [spd-say]", "which [spd-say]"}));
}

TEST_F(SpeechFixture, WithoutWhichThereIsNoClient) {
  std::filesystem::remove(programs.dir() + "/which");
  add_speech_client();
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", "hi"}}), "no tts backend");
  shell::SpeechProbeCache cache;
  EXPECT_EQ(ask_available(cache), "ok false");
  EXPECT_TRUE(programs.log().empty());
}

TEST_F(SpeechFixture, AClientThatCannotStartFailsWithTheSystemsReason) {
  // `which` says yes, but there is no such program to run.
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", "hi"}}), "No such file or directory");
}

TEST_F(SpeechFixture, ATextWithANulIsRefusedRatherThanCut) {
  add_speech_client();
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", std::string("say\0this", 8)}}), "an argument holds a NUL byte");
  EXPECT_EQ(programs.wait_for_lines(3).size(), 3U) << "which, the cancel and its end; no utterance";
}

TEST_F(SpeechFixture, StopSendsTheCancelAndWaitsForIt) {
  add_speech_client();
  EXPECT_EQ(run(shell::tts_stop, "tts_stop"), "ok null");
  const auto lines = programs.log();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], "spd-say [-C]");
  EXPECT_TRUE(lines[2].starts_with("cancel-done")) << "answered before the cancel ended";
}

TEST_F(SpeechFixture, AvailabilityIsProbedOnceAndRemembered) {
  shell::SpeechProbeCache cache;
  EXPECT_EQ(ask_available(cache), "ok true");
  which_answers(1);
  EXPECT_EQ(ask_available(cache), "ok true") << "a later change is not seen";
  EXPECT_EQ(programs.log(), std::vector<std::string>{"which [spd-say]"});
}

TEST_F(SpeechFixture, ArgumentsAreReadBeforeTheProbe) {
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", {{"text", "hi"}, {"rate", "fast"}}),
            "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected f32");
  EXPECT_EQ(run(shell::tts_speak, "tts_speak", json::object()),
            "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
  EXPECT_TRUE(programs.log().empty());
}

}  // namespace
