#include "signin/start.hpp"

#include "net/service.hpp"
#include "record.hpp"
#include "signin/stamp.hpp"
#include "signin/switch.hpp"
#include "state_dir.hpp"
#include "store.hpp"
#include "url/handoff.hpp"

namespace tolva::shell {
namespace {

using signin::ServiceError;

OwnSigninReason service_failure(ServiceError error) {
  return error == ServiceError::Refused ? OwnSigninReason::Refused : OwnSigninReason::Offline;
}

// Steps 5 to 9, while this run holds the device lock. A refusal by the
// service deletes the stored record before the lock is given up.
Expected<std::string, OwnSigninReason> hand_off_under_lock(signin::SigninContext& context,
                                                           const std::string& start_url) {
  const auto stored = signin::read_shared_record(context);
  if (!stored) return unexpected(OwnSigninReason::NoVault);
  if (!*stored) return unexpected(OwnSigninReason::NoRecord);
  const signin::SharedRecord& record = **stored;

  const auto renewed = signin::refresh_session(*context.http_client, record.refresh_token);
  if (!renewed) {
    if (renewed.error() == ServiceError::Refused) (void)signin::vault_delete(context);
    return unexpected(service_failure(renewed.error()));
  }

  const auto rewritten = signin::make_shared_record(record.user_id, renewed->refresh_token);
  if (!rewritten) return unexpected(OwnSigninReason::NoVault);
  if (!signin::vault_write(context, signin::shared_record_json(*rewritten))) {
    return unexpected(OwnSigninReason::NoVault);
  }

  const auto ticket = signin::mint_ticket(*context.http_client, renewed->token);
  if (!ticket) {
    if (ticket.error() == ServiceError::Refused) (void)signin::vault_delete(context);
    return unexpected(service_failure(ticket.error()));
  }
  return signin::session_url(*ticket, signin::next_path(start_url));
}

Expected<std::string, OwnSigninReason> hand_off(const std::string& start_url, const SigninServices& services) {
  signin::SigninContext context = services.fresh_context();
  // Seeded before the lock is tried, so that even a failed start does not
  // later take an old sign-out for a new one.
  LAST_SEEN_SIGNED_OUT_AT.exchange(signin::read_signed_out_at(context.state_dir));

  auto lock = signin::lock_device(context.state_dir, context.lock_timeout);
  if (!lock) return unexpected(OwnSigninReason::Busy);
  auto address = hand_off_under_lock(context, start_url);
  signin::release_device_lock(*lock);
  return address;
}

}  // namespace

std::string_view own_signin_word(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::NoRecord:
      return "no-record";
    case OwnSigninReason::Refused:
      return "refused";
    case OwnSigninReason::Offline:
      return "offline";
    case OwnSigninReason::Busy:
      return "busy";
    case OwnSigninReason::NoVault:
      return "no-vault";
  }
  return "no-record";
}

std::string start_shared_signin(const std::string& start_url, const SigninServices& services) {
  if (!shared_signin_enabled()) {
    services.log("start: off");
    return start_url;
  }
  // The context (its HTTP client included) is gone and the lock released
  // before the line is written.
  const auto address = hand_off(start_url, services);
  if (!address) {
    services.log("start: own sign-in (" + std::string(own_signin_word(address.error())) + ")");
    return start_url;
  }
  services.log("start: shared session \u2192 ticket hand-off");
  return *address;
}

std::string start_shared_signin(const std::string& start_url) {
  return start_shared_signin(start_url, system_signin_services());
}

}  // namespace tolva::shell
