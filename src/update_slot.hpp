#pragma once
// State shared by the self-update commands: the download in progress.
// Registered empty by the set-up step; the update commands fill it in.
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::shell {

// The one download in progress.
struct PendingDownload {
  std::string path;
  uint64_t total = 0;  // announced size; 0 when none was announced
  uint64_t received = 0;
};

struct UpdateSlot {
  std::mutex lock;
  // Set for good when a holder of the lock failed while holding it: what
  // the slot holds may then be half-changed, so nothing uses it again.
  bool poisoned = false;
  std::optional<PendingDownload> pending;
};

// Holds the slot's lock for one scope, and poisons the slot when the
// scope is left by an exception.
class HeldSlot {
 public:
  explicit HeldSlot(UpdateSlot& slot) : slot_(slot), guard_(slot.lock), exceptions_(std::uncaught_exceptions()) {}
  ~HeldSlot() {
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
  }
  HeldSlot(const HeldSlot&) = delete;
  HeldSlot& operator=(const HeldSlot&) = delete;

  bool poisoned() const { return slot_.poisoned; }
  std::optional<PendingDownload>& pending() { return slot_.pending; }

 private:
  UpdateSlot& slot_;
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

}  // namespace tolva::shell
