#include "speech_rules.hpp"

#include <cmath>
#include <cstdint>

#include "unicode/unicode.hpp"

namespace tolva::shell {

std::string speech_rate_argument(float rate) {
  // Every step stays in float: the client's scale is coarse, but the page
  // must get the same value for the same rate everywhere.
  const float clamped = rate < 0.1F ? 0.1F : (rate > 2.0F ? 2.0F : rate);
  const float scaled = std::round((clamped - 1.0F) * 100.0F);  // halves away from zero
  int32_t value = 0;
  if (std::isnan(scaled)) {
    value = 0;
  } else if (scaled >= 2147483648.0F) {
    value = INT32_MAX;
  } else if (scaled <= -2147483648.0F) {
    value = INT32_MIN;
  } else {
    value = static_cast<int32_t>(scaled);
  }
  value = value < -100 ? -100 : (value > 100 ? 100 : value);
  return std::to_string(value);
}

std::string speech_language_argument(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::optional<std::string_view> text_to_speak(std::string_view text) {
  const std::string_view cut = unicode::first_scalars(text, kMaxSpokenScalars);
  if (unicode::trim_white_space(cut).empty()) return std::nullopt;
  return cut;
}

std::vector<std::string> speech_cancel_arguments() { return {"-C"}; }

std::vector<std::string> speech_arguments(float rate, const std::optional<std::string>& lang, std::string_view text) {
  std::vector<std::string> args = {"-r", speech_rate_argument(rate)};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(speech_language_argument(*lang));
  }
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

}  // namespace tolva::shell
