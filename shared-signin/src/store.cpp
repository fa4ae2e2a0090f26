#include "store.hpp"

#include <mutex>
#include <shared_mutex>

#include "context.hpp"
#include "secret_service_store.hpp"
#include "unicode/unicode.hpp"

namespace tolva::signin {
namespace {

// Every platform's store takes at most 2560 bytes of UTF-16 password.
constexpr std::size_t kMaxPasswordUtf16Bytes = 2560;

struct DefaultStore {
  std::shared_mutex mutex;
  std::shared_ptr<CredentialStore> store;
};

DefaultStore& default_store() {
  static DefaultStore instance;
  return instance;
}

std::size_t utf16_bytes(std::string_view utf8) {
  std::size_t units = 0;
  for (char32_t c : unicode::decode_utf8_lossy(utf8)) units += c >= 0x10000 ? 2 : 1;
  return units * 2;
}

}  // namespace

std::shared_ptr<CredentialStore> default_credential_store() {
  auto& slot = default_store();
  {
    std::shared_lock read(slot.mutex);
    if (slot.store) return slot.store;
  }
  std::unique_lock write(slot.mutex);
  if (!slot.store) slot.store = make_secret_service_store();
  return slot.store;
}

void set_default_credential_store(std::shared_ptr<CredentialStore> store) {
  auto& slot = default_store();
  std::unique_lock write(slot.mutex);
  slot.store = std::move(store);
}

VaultNames vault_names() { return {"zz.tolva.desktop.signin", "shared"}; }

Expected<VaultEntry, std::string> open_vault_entry(const SigninContext& context) {
  auto store = default_credential_store();
  if (!store) return unexpected(std::string("no credential store"));
  return VaultEntry{std::move(store), context.vault_service, context.vault_user};
}

Expected<void, std::string> vault_write(const SigninContext& context, std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return unexpected(std::string("password is not valid UTF-8"));
  if (utf16_bytes(text) > kMaxPasswordUtf16Bytes) {
    return unexpected(std::string("password longer than 2560 bytes of UTF-16"));
  }
  auto entry = open_vault_entry(context);
  if (!entry) return unexpected(std::move(entry.error()));
  return entry->store->set_password(entry->service, entry->user, text);
}

Expected<void, std::string> vault_delete(const SigninContext& context) {
  auto entry = open_vault_entry(context);
  if (!entry) return unexpected(std::move(entry.error()));
  return entry->store->delete_password(entry->service, entry->user);
}

Expected<std::optional<SharedRecord>, std::string> read_shared_record(const SigninContext& context) {
  auto entry = open_vault_entry(context);
  if (!entry) return unexpected(std::move(entry.error()));
  auto password = entry->store->get_password(entry->service, entry->user);
  if (!password) return unexpected(std::move(password.error()));
  if (!*password) return std::optional<SharedRecord>{};
  return parse_shared_record(**password);
}

}  // namespace tolva::signin
