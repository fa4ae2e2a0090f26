#pragma once
// The sign-out marker value this process last saw or caused. Written only
// by atomic exchange: the sign-in start seeds it, the forget-here command
// reseeds it, and the sign-out check stores each rise it acts on.
#include <atomic>
#include <cstdint>

namespace tolva::shell {

inline std::atomic<int64_t> LAST_SEEN_SIGNED_OUT_AT{0};

}  // namespace tolva::shell
