#pragma once
// The shared sign-in switch of the windowed shell.

namespace tolva::shell {

// Reads TOLVA_SHARED_SIGNIN anew at every call: off only when its value,
// with Unicode white space removed at both ends, is exactly "0". Unset,
// empty, any other value or a value that is not valid UTF-8 means on.
bool shared_signin_enabled();

}  // namespace tolva::shell
