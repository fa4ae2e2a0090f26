#include "signout.hpp"

#include "state_dir.hpp"
#include "store.hpp"

namespace tolva::signin {

std::string SigninError::word() const {
  switch (kind) {
    case Kind::Busy:
      return "busy";
    case Kind::Refused:
      return "refused";
    case Kind::NoVault:
      return "no-vault";
    case Kind::Other:
      return other;
  }
  return other;
}

Expected<bool, SigninError> sign_out_everywhere(SigninContext& context) {
  auto lock = lock_device(context.state_dir, context.lock_timeout);
  if (!lock) return unexpected(SigninError{SigninError::Kind::Busy, {}});
  // From here the guard releases the lock on every path.

  auto record = read_shared_record(context);
  if (!record) return unexpected(SigninError{SigninError::Kind::NoVault, {}});

  // The service's answer does not matter: the sign-out goes on regardless.
  if (*record && context.http_client) logout_everywhere(*context.http_client, (*record)->refresh_token);

  // Also when nothing usable was read: a broken credential goes too.
  if (!vault_delete(context)) return unexpected(SigninError{SigninError::Kind::NoVault, {}});

  write_signed_out_at(context.state_dir);
  release_device_lock(*lock);
  return record->has_value();
}

}  // namespace tolva::signin
