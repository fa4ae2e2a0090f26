#pragma once
// What the speech commands pass to the speech client: pure text rules,
// kept apart from the processes that carry them out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

// The speech client the shell drives, found through `which`.
inline constexpr const char* kSpeechProgram = "spd-say";
// Longer texts are cut to this many Unicode scalar values.
inline constexpr std::size_t kMaxSpokenScalars = 400;

// The client's rate, -100 to 100, from the page's rate (1.0 is normal,
// 0.1 to 2.0 is the range honoured), worked out in 32-bit floating point.
std::string speech_rate_argument(float rate);
// The language's primary tag: the part before the first "-" or "_".
std::string speech_language_argument(std::string_view lang);
// The first 400 scalar values of the text; nothing when what is left is
// white space only, so that nothing is spoken.
std::optional<std::string_view> text_to_speak(std::string_view text);

// The client's arguments for the cancel, which stops speech in progress.
std::vector<std::string> speech_cancel_arguments();
// The client's arguments for one utterance. The text follows "--", so a
// text that begins with "-" is spoken and never read as an option.
std::vector<std::string> speech_arguments(float rate, const std::optional<std::string>& lang, std::string_view text);

}  // namespace tolva::shell
