#pragma once
// The hand-off address: the service page that turns a ticket into a web
// session and continues to the start address's path.
#include <string>
#include <string_view>

namespace tolva::signin {

// Unreserved bytes copied, every other byte %XX (upper-case hex).
std::string escape_query_value(std::string_view text);
// The start address reduced to a path beginning with one "/".
std::string next_path(std::string_view address);
// base + "/api/sso/session?ticket=" + escaped ticket + "&next=" + escaped next.
std::string session_url(std::string_view ticket, std::string_view next);

}  // namespace tolva::signin
