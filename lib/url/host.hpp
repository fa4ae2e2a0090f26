#pragma once
// Host parsing of the URL Standard: domains (UTS #46 via ICU), IPv4 and
// IPv6 addresses, and opaque hosts of non-special URLs.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "url/url.hpp"

namespace tolva::url::detail {

// Parses `input` (the raw host text between the authority delimiters) and
// appends the serialised host to `out`. Special URLs get domains and IP
// addresses; the others get opaque hosts. On failure `out` holds junk past
// its original size; the caller discards the whole URL.
Expected<void, ParseError> append_host(std::string_view input, bool special, std::string& out);

}  // namespace tolva::url::detail
