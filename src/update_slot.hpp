#pragma once
// State shared by the self-update commands: the download in progress.
// Registered empty by the set-up step; the update commands fill it in.
#include <mutex>

namespace tolva::shell {

struct UpdateSlot {
  std::mutex lock;
};

}  // namespace tolva::shell
