#pragma once
// The failure of a shared sign-in action, and the sign-out everywhere.
#include <string>

#include "base/expected.hpp"
#include "context.hpp"

namespace tolva::signin {

struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Other } kind;
  std::string other;  // the word of an Other failure

  // "busy", "refused", "no-vault", or the Other failure's own word.
  std::string word() const;
};

// Ends the shared sign-in for every shell: logout at the service, credential
// deleted, marker raised, all under the device lock. True when a valid
// record existed. Only Busy and NoVault come from here.
Expected<bool, SigninError> sign_out_everywhere(SigninContext& context);

}  // namespace tolva::signin
