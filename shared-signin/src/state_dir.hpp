#pragma once
// The state directory that the shells of one user share: device.lock (an
// inter-process mutex by existence) and signed-out-at (the last sign-out
// everywhere, which only rises).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace tolva::signin {

// TOLVA_SIGNIN_DIR, else XDG_RUNTIME_DIR (or the temporary folder) joined
// with "tolva-signin-" and the hash of HOME. Computed afresh at every call.
std::filesystem::path signin_dir();

// The guard of a held lock. Move-only; releases on destruction when still
// armed, so no path can leave the file behind.
struct DeviceLock {
  std::filesystem::path path;
  bool armed = false;
  // The file this guard created (its inode number may come back for the
  // next file, its change time does not). A holder that lost its lock as
  // stale finds another holder's file at the path, which its release leaves.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  int64_t changed_ns = 0;

  DeviceLock() = default;
  DeviceLock(std::filesystem::path p, bool a) : path(std::move(p)), armed(a) {}
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();
};

struct LockError {
  enum class Kind { Busy, Io } kind;
  std::string text;  // the system's error text for Io
};

Expected<DeviceLock, LockError> lock_device(const std::filesystem::path& state_dir,
                                            std::chrono::nanoseconds lock_timeout);
void release_device_lock(DeviceLock& lock);

// 0 when there is no usable marker.
int64_t read_signed_out_at(const std::filesystem::path& state_dir);
// Raises the marker to max(now_ms, old + 1); failures are ignored.
void write_signed_out_at(const std::filesystem::path& state_dir);

}  // namespace tolva::signin
