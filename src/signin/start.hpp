#pragma once
// The sign-in start: which address the main window opens first. With a
// stored shared record it renews the session, mints a one-time ticket and
// hands back the service's hand-off address; otherwise the start address.
#include <string>
#include <string_view>

#include "signin/services.hpp"

namespace tolva::shell {

// Why the start falls back to the page's own sign-in.
enum class OwnSigninReason { NoRecord, Refused, Offline, Busy, NoVault };

// "no-record", "refused", "offline", "busy", "no-vault".
std::string_view own_signin_word(OwnSigninReason reason);

// Never fails: every failure logs one line and gives start_url back. Runs
// on the main thread before the main window exists; it may wait up to the
// lock time-out and then two service calls.
std::string start_shared_signin(const std::string& start_url, const SigninServices& services);
std::string start_shared_signin(const std::string& start_url);

}  // namespace tolva::shell
