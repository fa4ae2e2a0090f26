#include "state_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "record.hpp"
#include "unicode/unicode.hpp"

namespace tolva::signin {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kHashBasis = 0x84222325;  // low half of the 64-bit FNV-1a offset basis
constexpr uint32_t kHashPrime = 0x1B3;       // low half of the 64-bit FNV-1a prime
constexpr std::chrono::seconds kStaleAfter{20};
constexpr std::chrono::milliseconds kRetryPause{40};
constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

fs::path temp_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

// The folders from just below the temporary folder down to `dir` when `dir`
// lies inside it (every user may create names there), else none.
std::vector<fs::path> folders_below_temp(const fs::path& dir) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec).lexically_normal();
  const fs::path temp = fs::absolute(temp_folder(), ec).lexically_normal();
  auto [temp_end, dir_at] = std::mismatch(temp.begin(), temp.end(), absolute.begin(), absolute.end());
  std::vector<fs::path> folders;
  // A trailing separator leaves an empty last element in the temporary path.
  if (temp_end != temp.end() && !temp_end->empty()) return folders;
  fs::path current = temp;
  for (; dir_at != absolute.end(); ++dir_at) {
    if (dir_at->empty()) continue;
    current /= *dir_at;
    folders.push_back(current);
  }
  return folders;
}

// A folder in the shared temporary folder is ours alone: a real folder (not
// a link), owned by this user, closed to everyone else. Anything else could
// be another user's trap.
Expected<void, LockError> check_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return unexpected(LockError{LockError::Kind::Io, errno_text(errno)});
  if (S_ISLNK(st.st_mode)) return unexpected(LockError{LockError::Kind::Io, folder.string() + " is a symbolic link"});
  if (!S_ISDIR(st.st_mode)) return unexpected(LockError{LockError::Kind::Io, folder.string() + " is not a folder"});
  if (st.st_uid != ::geteuid()) {
    return unexpected(LockError{LockError::Kind::Io, folder.string() + " belongs to another user"});
  }
  if ((st.st_mode & 077) != 0) return unexpected(LockError{LockError::Kind::Io, folder.string() + " is open to others"});
  return {};
}

Expected<void, LockError> check_state_dir(const fs::path& state_dir) {
  for (const auto& folder : folders_below_temp(state_dir)) {
    if (auto ok = check_private_folder(folder); !ok) return ok;
  }
  return {};
}

// Creates the state directory with its missing parents; folders made in the
// temporary folder are made 0700, and all of them must then be private.
Expected<void, LockError> ensure_state_dir(const fs::path& state_dir) {
  const auto private_folders = folders_below_temp(state_dir);
  std::error_code ec;
  if (private_folders.empty()) {
    fs::create_directories(state_dir, ec);
    if (ec) return unexpected(LockError{LockError::Kind::Io, ec.message()});
    return {};
  }
  for (const auto& folder : private_folders) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return unexpected(LockError{LockError::Kind::Io, errno_text(errno)});
    }
    if (auto ok = check_private_folder(folder); !ok) return ok;
  }
  return {};
}

int64_t change_time_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

std::chrono::nanoseconds realtime_now() { return std::chrono::system_clock::now().time_since_epoch(); }

// More than 20 s since the last write; a time in the future is never stale.
bool is_stale(const fs::path& lock_path) {
  struct stat st {};
  if (::lstat(lock_path.c_str(), &st) != 0) return false;
  const auto written = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return realtime_now() - written > kStaleAfter;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<int64_t> parse_int64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading minus but no plus.
  const std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

fs::path signin_dir() {
  if (const char* dir = non_empty_env("TOLVA_SIGNIN_DIR")) return fs::path(dir);
  const char* runtime = non_empty_env("XDG_RUNTIME_DIR");
  const fs::path base = runtime ? fs::path(runtime) : temp_folder();
  uint32_t h = kHashBasis;
  const char* home = std::getenv("HOME");
  if (home && unicode::is_valid_utf8(home)) {
    for (unsigned char b : std::string_view(home)) h = (h ^ b) * kHashPrime;
  }
  char name[32];
  std::snprintf(name, sizeof name, "tolva-signin-%08x", h);
  return base / name;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path(std::move(other.path)),
      armed(other.armed),
      device(other.device),
      inode(other.inode),
      changed_ns(other.changed_ns) {
  other.armed = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path = std::move(other.path);
    armed = other.armed;
    device = other.device;
    inode = other.inode;
    changed_ns = other.changed_ns;
    other.armed = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

Expected<DeviceLock, LockError> lock_device(const fs::path& state_dir, std::chrono::nanoseconds lock_timeout) {
  if (auto ok = ensure_state_dir(state_dir); !ok) return unexpected(std::move(ok.error()));
  const fs::path lock_path = state_dir / kLockName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_all(fd, std::to_string(::getpid()) + "\n");
      struct stat created {};
      const bool known = ::fstat(fd, &created) == 0;
      ::close(fd);
      DeviceLock lock(lock_path, true);
      if (known) {
        lock.device = created.st_dev;
        lock.inode = created.st_ino;
        lock.changed_ns = change_time_ns(created);
      }
      return lock;
    }
    if (errno != EEXIST) return unexpected(LockError{LockError::Kind::Io, errno_text(errno)});
    // A holder that vanished leaves its file behind; after 20 s it is taken
    // over at once. One that cannot be deleted waits out the time-out like
    // a live holder.
    if (is_stale(lock_path) && ::unlink(lock_path.c_str()) == 0) continue;
    if (std::chrono::steady_clock::now() - start >= lock_timeout) return unexpected(LockError{LockError::Kind::Busy, {}});
    std::this_thread::sleep_for(kRetryPause);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.armed) return;
  lock.armed = false;
  struct stat there {};
  if (::lstat(lock.path.c_str(), &there) != 0) return;
  // Taken over as stale while held: the file is another holder's now.
  if (lock.inode != 0 && (there.st_dev != lock.device || there.st_ino != lock.inode ||
                          change_time_ns(there) != lock.changed_ns)) {
    return;
  }
  ::unlink(lock.path.c_str());
}

int64_t read_signed_out_at(const fs::path& state_dir) {
  if (!check_state_dir(state_dir)) return 0;
  const fs::path marker = state_dir / kMarkerName;
  const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!unicode::is_valid_utf8(text)) return 0;
  return parse_int64(unicode::trim_white_space(text)).value_or(0);
}

void write_signed_out_at(const fs::path& state_dir) {
  if (!ensure_state_dir(state_dir)) return;
  const int64_t previous = read_signed_out_at(state_dir);
  // The largest value cannot rise further; it stays.
  const int64_t next = previous == std::numeric_limits<int64_t>::max() ? previous : std::max(now_ms(), previous + 1);
  // Written beside the marker and renamed over it, so a reader (or a crash)
  // never sees the marker empty or half-written: it only ever rises.
  const fs::path marker = state_dir / kMarkerName;
  std::string temp = (state_dir / kMarkerName).string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600 and exclusively
  if (fd < 0) return;
  const bool written = write_all(fd, std::to_string(next) + "\n");
  if (::close(fd) == 0 && written && ::rename(temp.c_str(), marker.c_str()) == 0) return;
  ::unlink(temp.c_str());
}

}  // namespace tolva::signin
