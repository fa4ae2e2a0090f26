#include "host_call.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <limits>

#include "support/fake_app.hpp"

namespace {

using namespace tolva;
using nlohmann::json;
using shell::HostCall;

// The argument's place in the call: absent, a JSON value given as JSON
// text, or a bytes body instead of an object.
struct Arg {
  enum Kind { kAbsent, kJson, kBytes } kind;
  const char* json_text = "";
};
constexpr Arg kAbsent{Arg::kAbsent};
constexpr Arg kBytes{Arg::kBytes};
constexpr Arg value(const char* text) { return {Arg::kJson, text}; }

HostCall call_with(const std::string& command, const std::string& key, const Arg& arg) {
  fw::InvokeBody body = json::object();
  if (arg.kind == Arg::kBytes) body = fw::RawBytes{"\x01\x02"};
  // Parsed from text, so numbers carry the kinds the page's JSON gives them.
  if (arg.kind == Arg::kJson) body = json{{key, json::parse(arg.json_text)}};
  return HostCall{command, nullptr, nullptr, std::move(body), fw::Reply([](bool, std::string) {})};
}

std::string shown(const std::string& text) { return "= " + text; }
std::string shown(float number) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  return "= " + std::string(buffer, end);
}
std::string shown(uint64_t number) { return "= " + std::to_string(number); }

// One line per outcome: "= value", "none" for no value, or the error text.
template <class T>
std::string outcome(const Expected<T, std::string>& read) {
  if (!read) return read.error();
  return shown(*read);
}
template <class T>
std::string outcome(const Expected<std::optional<T>, std::string>& read) {
  if (!read) return read.error();
  return *read ? shown(**read) : "none";
}

struct ReadCase {
  const char* name;
  std::function<std::string(const HostCall&)> read;
  const char* command;
  const char* key;
  Arg arg;
  std::string expected;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

std::string required(const HostCall& c, const char* key) { return outcome(shell::required_text(c, key)); }
std::string text(const HostCall& c, const char* key) { return outcome(shell::optional_text(c, key)); }
std::string f32(const HostCall& c, const char* key) { return outcome(shell::optional_f32(c, key)); }
std::string u64(const HostCall& c, const char* key) { return outcome(shell::optional_u64(c, key)); }

const std::string kTextPrefix = "invalid args `text` for command `tts_speak`: ";
const std::string kLangPrefix = "invalid args `lang` for command `tts_speak`: ";
const std::string kRatePrefix = "invalid args `rate` for command `tts_speak`: ";
const std::string kTotalPrefix = "invalid args `total` for command `tolva_update_begin`: ";

std::vector<ReadCase> read_cases() {
  auto req = [](const HostCall& c) { return required(c, "text"); };
  auto lang = [](const HostCall& c) { return text(c, "lang"); };
  auto rate = [](const HostCall& c) { return f32(c, "rate"); };
  auto total = [](const HostCall& c) { return u64(c, "total"); };
  return {
      // Required text.
      {"text_absent", req, "tts_speak", "text", kAbsent, kTextPrefix + "command tts_speak missing required key text"},
      {"text_null", req, "tts_speak", "text", value("null"), kTextPrefix + "invalid type: null, expected a string"},
      {"text_string", req, "tts_speak", "text", value(R"("salam")"), "= salam"},
      {"text_empty", req, "tts_speak", "text", value(R"("")"), "= "},
      {"text_integer", req, "tts_speak", "text", value("5"),
       kTextPrefix + "invalid type: integer `5`, expected a string"},
      {"text_negative", req, "tts_speak", "text", value("-1"),
       kTextPrefix + "invalid type: integer `-1`, expected a string"},
      {"text_fraction", req, "tts_speak", "text", value("2.5"),
       kTextPrefix + "invalid type: floating point `2.5`, expected a string"},
      {"text_bool", req, "tts_speak", "text", value("true"),
       kTextPrefix + "invalid type: boolean `true`, expected a string"},
      {"text_array", req, "tts_speak", "text", value(R"(["a"])"),
       kTextPrefix + "invalid type: sequence, expected a string"},
      {"text_object", req, "tts_speak", "text", value(R"({"a":1})"),
       kTextPrefix + "invalid type: map, expected a string"},
      {"text_bytes", req, "tts_speak", "text", kBytes,
       kTextPrefix + "command tts_speak expected a value for key text but the IPC call used a bytes payload"},

      // Optional text.
      {"lang_absent", lang, "tts_speak", "lang", kAbsent, "none"},
      {"lang_null", lang, "tts_speak", "lang", value("null"), "none"},
      {"lang_string", lang, "tts_speak", "lang", value(R"("fa-IR")"), "= fa-IR"},
      {"lang_integer", lang, "tts_speak", "lang", value("5"),
       kLangPrefix + "invalid type: integer `5`, expected a string"},
      {"lang_negative", lang, "tts_speak", "lang", value("-1"),
       kLangPrefix + "invalid type: integer `-1`, expected a string"},
      {"lang_fraction", lang, "tts_speak", "lang", value("2.5"),
       kLangPrefix + "invalid type: floating point `2.5`, expected a string"},
      {"lang_bool", lang, "tts_speak", "lang", value("false"),
       kLangPrefix + "invalid type: boolean `false`, expected a string"},
      {"lang_array", lang, "tts_speak", "lang", value("[]"), kLangPrefix + "invalid type: sequence, expected a string"},
      {"lang_object", lang, "tts_speak", "lang", value("{}"), kLangPrefix + "invalid type: map, expected a string"},
      {"lang_bytes", lang, "tts_speak", "lang", kBytes,
       kLangPrefix + "command tts_speak expected a value for key lang but the IPC call used a bytes payload"},

      // Optional 32-bit float.
      {"rate_absent", rate, "tts_speak", "rate", kAbsent, "none"},
      {"rate_null", rate, "tts_speak", "rate", value("null"), "none"},
      {"rate_string", rate, "tts_speak", "rate", value(R"("x")"),
       kRatePrefix + R"(invalid type: string "x", expected f32)"},
      {"rate_integer", rate, "tts_speak", "rate", value("5"), "= 5"},
      {"rate_negative", rate, "tts_speak", "rate", value("-1"), "= -1"},
      {"rate_fraction", rate, "tts_speak", "rate", value("2.5"), "= 2.5"},
      {"rate_bool", rate, "tts_speak", "rate", value("true"),
       kRatePrefix + "invalid type: boolean `true`, expected f32"},
      {"rate_array", rate, "tts_speak", "rate", value("[1]"), kRatePrefix + "invalid type: sequence, expected f32"},
      {"rate_object", rate, "tts_speak", "rate", value(R"({"v":1})"), kRatePrefix + "invalid type: map, expected f32"},
      {"rate_bytes", rate, "tts_speak", "rate", kBytes,
       kRatePrefix + "command tts_speak expected a value for key rate but the IPC call used a bytes payload"},
      // Conversions to the nearest float.
      {"rate_tenth", rate, "tts_speak", "rate", value("0.1"), "= 0.1"},
      {"rate_negative_fraction", rate, "tts_speak", "rate", value("-0.75"), "= -0.75"},
      {"rate_integer_rounds", rate, "tts_speak", "rate", value("16777217"), "= 16777216"},
      {"rate_largest_integer", rate, "tts_speak", "rate", value("18446744073709551615"), "= 1.8446744e+19"},
      {"rate_below_largest_float", rate, "tts_speak", "rate", value("3.4028235e38"), "= 3.4028235e+38"},
      {"rate_overflows", rate, "tts_speak", "rate", value("1e300"), "= inf"},
      {"rate_overflows_negative", rate, "tts_speak", "rate", value("-1e300"), "= -inf"},
      {"rate_underflows", rate, "tts_speak", "rate", value("1e-300"), "= 0"},

      // Optional unsigned 64-bit integer.
      {"total_absent", total, "tolva_update_begin", "total", kAbsent, "none"},
      {"total_null", total, "tolva_update_begin", "total", value("null"), "none"},
      {"total_string", total, "tolva_update_begin", "total", value(R"("12")"),
       kTotalPrefix + R"(invalid type: string "12", expected u64)"},
      {"total_integer", total, "tolva_update_begin", "total", value("5"), "= 5"},
      {"total_zero", total, "tolva_update_begin", "total", value("0"), "= 0"},
      {"total_largest", total, "tolva_update_begin", "total", value("18446744073709551615"), "= 18446744073709551615"},
      {"total_negative", total, "tolva_update_begin", "total", value("-1"),
       kTotalPrefix + "invalid value: integer `-1`, expected u64"},
      {"total_fraction", total, "tolva_update_begin", "total", value("2.5"),
       kTotalPrefix + "invalid type: floating point `2.5`, expected u64"},
      {"total_whole_fraction", total, "tolva_update_begin", "total", value("3.0"),
       kTotalPrefix + "invalid type: floating point `3.0`, expected u64"},
      {"total_exponent", total, "tolva_update_begin", "total", value("1e2"),
       kTotalPrefix + "invalid type: floating point `100.0`, expected u64"},
      {"total_bool", total, "tolva_update_begin", "total", value("true"),
       kTotalPrefix + "invalid type: boolean `true`, expected u64"},
      {"total_array", total, "tolva_update_begin", "total", value("[]"),
       kTotalPrefix + "invalid type: sequence, expected u64"},
      {"total_object", total, "tolva_update_begin", "total", value("{}"),
       kTotalPrefix + "invalid type: map, expected u64"},
      {"total_bytes", total, "tolva_update_begin", "total", kBytes,
       kTotalPrefix +
           "command tolva_update_begin expected a value for key total but the IPC call used a bytes payload"},
  };
}

class ArgumentReading : public testing::TestWithParam<ReadCase> {};

TEST_P(ArgumentReading, GivesTheValueOrTheWrappedReason) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(c.read(call_with(c.command, c.key, c.arg)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentReading, testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgumentReading, KeysAreLookedUpExactly) {
  const HostCall call{"tts_speak", nullptr, nullptr, json{{"Text", "upper"}, {"lang", "fa"}},
                      fw::Reply([](bool, std::string) {})};
  EXPECT_EQ(required(call, "text"), kTextPrefix + "command tts_speak missing required key text");
  EXPECT_EQ(text(call, "lang"), "= fa");
  EXPECT_EQ(text(call, "LANG"), "none");
}

TEST(ArgumentReading, ABodyThatIsNoObjectHasNoKeys) {
  for (const char* body : {"null", "[1,2]", R"("text")", "7"}) {
    const HostCall call{"tts_speak", nullptr, nullptr, json::parse(body), fw::Reply([](bool, std::string) {})};
    EXPECT_EQ(required(call, "text"), kTextPrefix + "command tts_speak missing required key text") << body;
    EXPECT_EQ(f32(call, "rate"), "none") << body;
  }
}

TEST(ArgumentReading, IntegersBuiltInCodeReadLikeParsedOnes) {
  // A json built from a C++ int holds a signed integer even when positive.
  const HostCall call{"tolva_update_begin", nullptr, nullptr, json{{"total", 42}, {"rate", -3}},
                      fw::Reply([](bool, std::string) {})};
  EXPECT_EQ(u64(call, "total"), "= 42");
  EXPECT_EQ(f32(call, "rate"), "= -3");
  EXPECT_EQ(u64(call, "rate"),
            "invalid args `rate` for command `tolva_update_begin`: invalid value: integer `-3`, expected u64");
}

struct FoundCase {
  const char* name;
  json value;
  std::string expected;
};
void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.name; }

class DescribeFound : public testing::TestWithParam<FoundCase> {};

TEST_P(DescribeFound, NamesTheValueAsTheJsonReaderDoes) {
  EXPECT_EQ(shell::describe_found(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescribeFound,
    testing::Values(FoundCase{"null", json::parse("null"), "null"},
                    FoundCase{"boolean", json::parse("false"), "boolean `false`"},
                    FoundCase{"zero", json::parse("0"), "integer `0`"},
                    FoundCase{"smallest_integer", json::parse("-9223372036854775808"),
                              "integer `-9223372036854775808`"},
                    FoundCase{"tenth", json::parse("0.1"), "floating point `0.1`"},
                    FoundCase{"whole_negative_float", json::parse("-2.0"), "floating point `-2.0`"},
                    FoundCase{"large_float", json::parse("1e21"), "floating point `1000000000000000000000.0`"},
                    FoundCase{"small_float", json::parse("1.5e-7"), "floating point `0.00000015`"},
                    FoundCase{"infinity", json(std::numeric_limits<double>::infinity()), "floating point `inf`"},
                    FoundCase{"not_a_number", json(std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`"},
                    FoundCase{"quotes", json::parse(R"("say \"hi\"")"), R"(string "say \"hi\"")"},
                    FoundCase{"backslash", json::parse(R"("a\\b")"), R"(string "a\\b")"},
                    FoundCase{"newline_and_tab", json::parse(R"("line\nnext\ttab")"), R"(string "line\nnext\ttab")"},
                    FoundCase{"escape_character", json::parse(R"("\u001b[0m")"), R"(string "\u{1b}[0m")"},
                    FoundCase{"nul_and_delete", json::parse(R"("a\u0000b\u007f")"), R"(string "a\0b\u{7f}")"},
                    FoundCase{"non_ascii", json::parse(R"("سلام")"), R"(string "سلام")"},
                    FoundCase{"sequence", json::parse("[[]]"), "sequence"}, FoundCase{"map", json::parse("{}"), "map"}),
    [](const auto& info) { return std::string(info.param.name); });

HostCall bare_call(fw::App* app, std::shared_ptr<fw::Window> window) {
  return HostCall{"tolva_update_begin", app, std::move(window), json::object(), fw::Reply([](bool, std::string) {})};
}

TEST(CallingWindow, IsTheWindowThatMadeTheCall) {
  fakes::FakeApp app;
  fw::WindowSettings settings;
  settings.label = "main";
  const auto window = app.create_window(settings);
  ASSERT_TRUE(window.has_value());
  const auto read = shell::calling_window(bare_call(&app, *window));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->get(), window->get());
}

TEST(CallingWindow, ACallWithoutAWindowIsRefused) {
  const auto read = shell::calling_window(bare_call(nullptr, nullptr));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "command tolva_update_begin was not called from a window");
}

TEST(Application, IsTheCallsApplication) {
  fakes::FakeApp app;
  const auto read = shell::application(bare_call(&app, nullptr));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, &app);
  EXPECT_FALSE(shell::application(bare_call(nullptr, nullptr)).has_value());
}

TEST(UpdateSlot, IsTheRegisteredSlot) {
  fakes::FakeApp app;
  auto slot = std::make_shared<shell::UpdateSlot>();
  app.state().manage(slot);
  const auto read = shell::update_slot(bare_call(&app, nullptr));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->get(), slot.get());
}

TEST(UpdateSlot, IsRefusedBeforeRegistration) {
  fakes::FakeApp app;
  const auto read = shell::update_slot(bare_call(&app, nullptr));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            "state not managed for command `tolva_update_begin`: the update slot is registered by the set-up step, "
            "which has not run");
}

}  // namespace
