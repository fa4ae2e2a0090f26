/*
 * Checks the sign-in state directory against the real file system: how its path follows from the
 * environment, the device.lock file that lets one process in at a time, and the signed-out-at
 * marker that may only rise. Most lock tests put a file of a chosen age in place and then see
 * whether lock_device takes it over, waits or gives up. Further tests put links, foreign folders
 * and plain files where the directory or its files belong. The last test runs many processes
 * against one directory and replays their log.
 */
#include "state_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "record.hpp"
#include "temp_folder.hpp"

namespace tolva::signin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempFolder;

// A missing file gives an empty string, just as an empty file does, so callers that care must
// check for existence themselves.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writing also renews the last-write time, so set_age has to come after this call.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets the file's last-write time `age` before now (negative: in the future).
void set_age(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now().time_since_epoch() - age;
  // utimensat wants nanoseconds from 0 to 999,999,999. Rounding down keeps the remainder in that
  // range.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  // The first entry is the access time, where whole seconds are enough; the second is the
  // last-write time that staleness is judged by.
  const timespec times[2] = {{secs.count(), 0},
                             {secs.count(), static_cast<long>((when - secs) / 1ns)}};
  // The time is set on a link itself, not on its target, which the test with a linked device.lock
  // needs. A failed assertion here leaves only this helper, not the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SigninDir, NameFollowsHome) {
  ScopedEnv no_dir("TOLVA_SIGNIN_DIR", nullptr);
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  const fs::path temp = fs::temp_directory_path();
  struct Case {
    const char* home;
    const char* name;
  };
  // The names are fixed literals, so any change in how the suffix is derived from HOME fails here.
  // Processes that disagree on the name would use different folders and no longer share a lock. An
  // unset, an empty and a non-Unicode HOME all give the same name.
  const Case cases[] = {
      {nullptr, "tolva-signin-84222325"},
      {"/home/ana", "tolva-signin-4d774ff4"},
      {"a", "tolva-signin-8601ec8c"},
      {"", "tolva-signin-84222325"},
      {"\xFF/home", "tolva-signin-84222325"},  // not Unicode: as if unset
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(signin_dir(), temp / c.name) << (c.home ? c.home : "(unset)");
  }
}

TEST(SigninDir, BaseAndOverride) {
  ScopedEnv home("HOME", "/home/ana");
  {
    // An empty override counts as unset, so the runtime directory is used with the name appended.
    ScopedEnv dir("TOLVA_SIGNIN_DIR", "");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(signin_dir(), fs::path("/run/user/1000/tolva-signin-4d774ff4"));
  }
  {
    ScopedEnv dir("TOLVA_SIGNIN_DIR", nullptr);
    // Empty counts as unset here too, and the temporary folder is the last resort.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(signin_dir(), fs::temp_directory_path() / "tolva-signin-4d774ff4");
  }
  {
    // The override beats the runtime directory and is used as it stands, with no name appended and
    // its trailing slash kept.
    ScopedEnv dir("TOLVA_SIGNIN_DIR", "/some/where/");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(signin_dir(), fs::path("/some/where/"));
  }
}

// Each path member is built from the one declared before it, so their order matters. The state
// folder itself is not created here; lock_device does that when it is missing.
class LockTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  fs::path dir_ = folder_.path() / "state";
  fs::path lock_path_ = dir_ / "device.lock";
};

TEST_F(LockTest, TakeAndRelease) {
  auto lock = lock_device(dir_, 3s);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->armed);
  EXPECT_EQ(lock->path, lock_path_);
  EXPECT_EQ(read_file(lock_path_), std::to_string(::getpid()) + "\n");
  release_device_lock(*lock);
  EXPECT_FALSE(lock->armed);
  EXPECT_FALSE(fs::exists(lock_path_));
  // A second release changes nothing, not even another holder's file.
  auto other = lock_device(dir_, 0s);
  ASSERT_TRUE(other);
  // Both locks have the same path, so only the cleared armed flag keeps this call from deleting
  // the file that now belongs to the other holder.
  release_device_lock(*lock);
  EXPECT_TRUE(fs::exists(lock_path_));
}

TEST_F(LockTest, TheGuardReleasesOnEveryPath) {
  {
    auto lock = lock_device(dir_, 0s);
    ASSERT_TRUE(lock);
    // The move must disarm its source. Two armed guards for one file could delete it twice, the
    // second time perhaps from under a new holder.
    DeviceLock moved = std::move(*lock);
    EXPECT_FALSE(lock->armed);
    EXPECT_TRUE(fs::exists(lock_path_));
  }
  EXPECT_FALSE(fs::exists(lock_path_));
}

// The limit lies between 19 and 21 seconds; the exact value is not tested, since time passes
// between setting the age and taking the lock. A last write 60 seconds in the future counts as
// live, not stale.
TEST_F(LockTest, StalenessByLastWrite) {
  struct Case {
    std::chrono::seconds age;
    bool taken;
  };
  // With no time to wait, only a stale lock can be taken.
  const Case cases[] = {{21s, true}, {5s, false}, {19s, false}, {-60s, false}, {3600s, true}};
  for (const auto& c : cases) {
    testing::make_private_folders(dir_);
    write_file(lock_path_, "1\n");
    set_age(lock_path_, c.age);
    auto lock = lock_device(dir_, 0s);
    EXPECT_EQ(lock.has_value(), c.taken) << c.age.count();
    if (lock) {
      EXPECT_EQ(read_file(lock_path_), std::to_string(::getpid()) + "\n");
    } else {
      EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
      EXPECT_EQ(read_file(lock_path_), "1\n") << "a live holder's file is left alone";
    }
    // When the lock was taken, its guard is still armed here, so its destructor later finds no
    // file to delete.
    fs::remove(lock_path_);
  }
}

TEST_F(LockTest, LiveHolderGivesBusyAfterTheTimeout) {
  testing::make_private_folders(dir_);
  write_file(lock_path_, "1\n");
  // Even after the 3-second wait the file is only about 8 seconds old, so it cannot turn stale
  // halfway and be taken over.
  set_age(lock_path_, 5s);
  const auto start = std::chrono::steady_clock::now();
  auto lock = lock_device(dir_, 3s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
  EXPECT_GE(waited, 3s);
  EXPECT_TRUE(fs::exists(lock_path_));
}

TEST_F(LockTest, WaitsForARelease) {
  auto first = lock_device(dir_, 0s);
  ASSERT_TRUE(first);
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    release_device_lock(*first);
  });
  auto second = lock_device(dir_, 3s);
  // Joined before any check, because the thread uses `first` by reference and must end before that
  // goes out of scope.
  releaser.join();
  EXPECT_TRUE(second);
}

TEST_F(LockTest, AStaleLockThatCannotBeDeletedEndsInBusy) {
  // A folder in the lock's place: "exists", stale, and unlink cannot remove it.
  testing::make_private_folders(lock_path_);
  set_age(lock_path_, 60s);
  // Being stale is no promise of success: attempts to clear the path must still end at the timeout
  // instead of going on forever.
  auto lock = lock_device(dir_, 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
}

TEST_F(LockTest, UnusableFolderIsIo) {
  write_file(folder_.path() / "file", "x");
  // A parent that is a plain file will not be cured by waiting, so the error is Io with a text,
  // not Busy.
  auto lock = lock_device(folder_.path() / "file" / "state", 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(lock.error().text.empty());
}

// In the temporary folder every user can create names: the state directory
// there must be this user's own private folder.
class SharedTempTest : public ::testing::Test {
 protected:
  // Created before TMPDIR is changed, so it lies in the real temporary folder. Members are
  // destroyed in reverse order, so TMPDIR is restored before the folder is removed.
  TempFolder fake_tmp_;
  ScopedEnv tmpdir_{"TMPDIR", fake_tmp_.path().c_str()};
  fs::path dir_ = fake_tmp_.path() / "tolva-signin-test";
};

TEST_F(SharedTempTest, CreatedPrivate) {
  // World-writable with the sticky bit, as a system's shared temporary folder usually is.
  ASSERT_EQ(::chmod(fake_tmp_.path().c_str(), 01777), 0);
  auto lock = lock_device(dir_, 0s);
  ASSERT_TRUE(lock) << lock.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SharedTempTest, RefusesFoldersThatAreNotPrivate) {
  TempFolder elsewhere;
  // Each step puts one unfit thing at dir_: a link to a folder, a folder others can read, or a
  // plain file.
  std::vector<std::function<void()>> arrange = {
      [&] { fs::create_directory_symlink(elsewhere.path(), dir_); },
      [&] {
        fs::create_directory(dir_);
        ::chmod(dir_.c_str(), 0755);
      },
      [&] { write_file(dir_, "not a folder"); },
  };
  if (::geteuid() == 0) {  // only root can give a folder away
    arrange.push_back([&] {
      fs::create_directory(dir_);
      ::chmod(dir_.c_str(), 0700);
      // The mode is right but the owner is another user, so the mode alone must not be enough. The
      // -1 leaves the group unchanged.
      ASSERT_EQ(::chown(dir_.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    });
  }
  for (std::size_t i = 0; i < arrange.size(); ++i) {
    arrange[i]();
    auto lock = lock_device(dir_, 0s);
    ASSERT_FALSE(lock) << i;
    EXPECT_EQ(lock.error().kind, LockError::Kind::Io) << i;
    EXPECT_FALSE(fs::exists(elsewhere.path() / "device.lock")) << i;
    // The marker functions keep the same rule as the lock: nothing is written through the link,
    // and a read gives 0.
    write_signed_out_at(dir_);
    EXPECT_FALSE(fs::exists(elsewhere.path() / "signed-out-at")) << i;
    EXPECT_EQ(read_signed_out_at(dir_), 0) << i;
    // For a link this removes the link itself and leaves its target, so the next step finds the
    // name free.
    fs::remove_all(dir_);
  }
}

TEST(Marker, ParsingTable) {
  TempFolder folder;
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    int64_t value;
  };
  // White space is trimmed at both ends, and what is left must be one whole decimal number that
  // fits int64_t; otherwise the value is 0. So " -7 " gives -7 but "1 2" gives 0, and one more
  // than INT64_MAX gives 0 instead of being cut down to the maximum.
  const Case cases[] = {
      {"17\n", 17},
      {" -7 ", -7},
      {"+5", 5},
      {"12a", 0},
      {"+", 0},
      {"-", 0},
      {"", 0},
      {std::nullopt, 0},
      {"+-5", 0},
      {"1 2", 0},
      {"\xFF" "5", 0},
      {"\xC2\xA0\t5\xE2\x80\x83\n", 5},  // Unicode white space around it
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"0x10", 0},
  };
  for (const auto& c : cases) {
    // Removed first so that the case without a file does not read the text of the case before it.
    fs::remove(folder.path() / "signed-out-at");
    if (c.text) write_file(folder.path() / "signed-out-at", *c.text);
    EXPECT_EQ(read_signed_out_at(folder.path()), c.value) << (c.text ? *c.text : "(no file)");
  }
}

TEST(Marker, OnlyRises) {
  TempFolder folder;
  const fs::path dir = folder.path() / "new" / "state";
  const int64_t before = now_ms();
  write_signed_out_at(dir);  // creates the folder
  const int64_t first = read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_LE(first, now_ms());
  EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(first) + "\n");

  // One hour (3,600,000 ms) ahead of the clock, as after the clock was set back. The next write
  // must then go to the old value plus one, not back to the current time.
  const int64_t ahead = now_ms() + 3'600'000;
  write_file(dir / "signed-out-at", std::to_string(ahead) + "\n");
  write_signed_out_at(dir);
  EXPECT_EQ(read_signed_out_at(dir), ahead + 1);
  write_signed_out_at(dir);
  EXPECT_EQ(read_signed_out_at(dir), ahead + 2);

  // There is no higher value, so the write keeps INT64_MAX; adding one would overflow.
  write_file(dir / "signed-out-at", std::to_string(INT64_MAX));
  write_signed_out_at(dir);
  EXPECT_EQ(read_signed_out_at(dir), INT64_MAX);

  // Nothing but the marker is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"signed-out-at"});
}

TEST(Marker, LinksAreNotFollowed) {
  TempFolder folder;
  const fs::path victim = folder.path() / "victim";
  const fs::path state = folder.path() / "state";
  testing::make_private_folders(state);
  write_file(victim, "42\n");
  fs::create_symlink(victim, state / "signed-out-at");
  // The target holds a valid 42, so 0 shows that the link was refused and not read through.
  EXPECT_EQ(read_signed_out_at(state), 0);
  // Writing replaces the link with a regular file and leaves the target as it was.
  write_signed_out_at(state);
  EXPECT_EQ(read_file(victim), "42\n");
  EXPECT_FALSE(fs::is_symlink(state / "signed-out-at"));
  EXPECT_GT(read_signed_out_at(state), 42);

  fs::create_symlink(victim, state / "device.lock");
  // The link itself is made 5 seconds old, too young to be stale, so with no time to wait the lock
  // must be refused.
  set_age(state / "device.lock", 5s);
  EXPECT_FALSE(lock_device(state, 0s));
  EXPECT_EQ(read_file(victim), "42\n");
}

// Many processes at once: never two holders together, and the marker,
// written only under the lock, only rises, also as seen by a reader that
// takes no lock.
TEST(LockContention, ManyProcessesNeverHoldTogether) {
  TempFolder folder;
  const fs::path state = folder.path() / "state";
  const fs::path log = folder.path() / "log";
  constexpr int kProcesses = 24;
  constexpr int kRounds = 5;

  std::atomic<bool> done = false;
  std::atomic<bool> fell = false;
  // Runs through the whole contest without the lock. A half-written or briefly missing file would
  // read as 0 or a smaller number, so this also checks that a new marker replaces the old one in a
  // single step.
  std::thread reader([&] {
    int64_t last = 0;
    while (!done) {
      const int64_t now = read_signed_out_at(state);
      if (now < last) fell = true;
      last = now;
    }
  });

  // Built before the fork, because the child must not allocate memory between fork and exec.
  const std::string rounds = std::to_string(kRounds);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // nothing but exec here: the reader thread may hold the allocator's lock
      ::execl(LOCK_CONTENDER, LOCK_CONTENDER, state.c_str(), log.c_str(), rounds.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child whose exec failed exits with 127 and is caught here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  done = true;
  reader.join();
  EXPECT_FALSE(fell) << "a reader saw the marker go down";

  // Lines: "enter PID MARKER" then "leave PID MARKER", in the order written.
  std::istringstream lines(read_file(log));
  std::string word;
  long pid = 0;
  int64_t marker = 0;
  int64_t last_left = 0;
  long holder = 0;
  int holds = 0;
  // Replays the log with holder 0 meaning that nobody has the lock. An enter while holder is set
  // would show two holders at once. Each hold must find the marker that the last one left and must
  // leave a higher one.
  while (lines >> word >> pid >> marker) {
    if (word == "enter") {
      EXPECT_EQ(holder, 0) << "process " << pid << " entered while " << holder << " held the lock";
      EXPECT_EQ(marker, last_left) << "the marker changed between two holds";
      holder = pid;
    } else {
      ASSERT_EQ(word, "leave");
      EXPECT_EQ(holder, pid);
      EXPECT_GT(marker, last_left);
      last_left = marker;
      holder = 0;
      ++holds;
    }
  }
  // 24 processes with 5 rounds each make 120 holds, so a round that was skipped or never finished
  // shows up too.
  EXPECT_EQ(holds, kProcesses * kRounds);
  EXPECT_FALSE(fs::exists(state / "device.lock"));
}

}  // namespace
}  // namespace tolva::signin
