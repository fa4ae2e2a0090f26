#include "signin/switch.hpp"

#include "platform/os.hpp"
#include "unicode/unicode.hpp"

namespace tolva::shell {

bool shared_signin_enabled() {
  const auto value = os::get_env("TOLVA_SHARED_SIGNIN");
  if (!value || !unicode::is_valid_utf8(*value)) return true;
  return unicode::trim_white_space(*value) != "0";
}

}  // namespace tolva::shell
