/*
 * Wraps Linux calls for child processes, environment variables, threads, random bytes and files,
 * handing back the system's error text where a call can fail. Two ways of running a child share
 * start_child and differ in who waits for it; the capturing one sets up its own pipes and reads
 * them through drain before it waits. Calls cut short by a signal are repeated in the wait, read
 * and write loops. The file helpers work as a sequence: a private folder is made, an empty file is
 * created in it, and only then can bytes be appended.
 */
#include "platform/os.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace tolva::os {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Closes its descriptor when the scope ends, or earlier through reset; -1 means there is none, so
// a second reset does nothing.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Runs a function when the scope ends.
struct Cleanup {
  // Must hold a function: the destructor calls it without a test, on early returns too.
  std::function<void()> run;
  ~Cleanup() { run(); }
};

// Children start with the default signal dispositions and an empty mask,
// whatever this process (and its libraries) changed, such as SIGPIPE.
struct ChildAttributes {
  posix_spawnattr_t attr;
  ChildAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal sets above take effect only because these flags name them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ChildAttributes() { posix_spawnattr_destroy(&attr); }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;
};

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    // Waits without a time limit, so this returns only once both pipes have ended, which includes
    // write ends inherited by the child's own children.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Reading a pipe that poll did not mark could block here while the child fills the other
      // one. A closed write end also sets revents, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop. The
        // descriptor itself stays open; its owner closes it.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Starts a child with standard input inherited and, when asked, its
// standard output and standard error on the null device.
Expected<pid_t, std::string> start_child(const std::string& program, const std::vector<std::string>& args,
                                         ChildOutput output) {
  // The system ends each argument at its first NUL: one that holds a NUL
  // cannot be passed as it is, so nothing starts.
  const auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (holds_nul(program) || std::any_of(args.begin(), args.end(), holds_nul)) {
    return unexpected(std::string("an argument holds a NUL byte"));
  }
  // The pointers borrow from program and args, which outlive the spawn call. The list starts with
  // the program's name and must end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const Cleanup destroy_actions{[&actions] { posix_spawn_file_actions_destroy(&actions); }};
  if (output == ChildOutput::kDiscard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Closes everything from descriptor 3 up in the child, including descriptors that libraries
  // opened without the close-on-exec flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ChildAttributes attributes;
  pid_t pid = 0;
  // Searches PATH when the program name has no slash. The error number is the return value, not
  // errno.
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes.attr, argv.data(), environ);
  if (spawned != 0) return unexpected(errno_text(spawned));
  return pid;
}

}  // namespace

// Copies the value at once, since a later change to the environment may invalidate getenv's
// pointer. A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool has_env(const char* name) { return std::getenv(name) != nullptr; }

Expected<void, std::string> set_env(const char* name, const char* value) {
  // The final 1 replaces a value that is already set.
  if (::setenv(name, value, 1) != 0) return unexpected(errno_text(errno));
  return {};
}

std::string user_ui_language() {
  // The order in which gettext looks for the messages language.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    // LANGUAGE is a colon-separated list of preferences.
    if (const auto colon = tag.find(':'); colon != std::string::npos) tag.resize(colon);
    // "de:en" gives "de"; ":en" gives an empty tag, and the search goes on to the next variable.
    // The tag is returned as written, so "de_DE.UTF-8" keeps its encoding. With nothing set the
    // result is empty.
    if (!tag.empty()) return tag;
  }
  return {};
}

Expected<CapturedOutput, std::string> run_and_capture(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      bool /*no_console_window: none on this system*/) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return unexpected(errno_text(errno));
  // Each pair gets its owners before the next call that can fail, so a failure of the second pipe
  // still closes the first.
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return unexpected(errno_text(errno));
  Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const Cleanup destroy_actions{[&actions] { posix_spawn_file_actions_destroy(&actions); }};
  // A child that reads its input sees the end at once instead of waiting on this process's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates on descriptors 1 and 2 lack the close-on-exec flag, so they survive into the
  // program while the original pipe ends are closed.
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ChildAttributes attributes;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes.attr, argv.data(), environ);
  if (spawned != 0) return unexpected(errno_text(spawned));
  // The parent must drop its write ends before draining: while it holds one, the pipes never
  // report their end and drain would wait for ever.
  out_write.reset();
  err_write.reset();

  CapturedOutput output;
  // Draining comes before waiting, because a child blocked on a full pipe would never exit.
  drain(out_read.fd, err_read.fd, output.standard_output, output.standard_error);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(errno_text(errno));
  }
  // An exit with code 3 gives 3; a child ended by a signal has no exit code and gives -1.
  output.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// Success means that the child was started; how it ends is not reported.
Expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                           ChildOutput output) {
  const auto pid = start_child(program, args, output);
  if (!pid) return unexpected(pid.error());
  // Reap the child when it ends, so that it leaves no zombie behind.
  try {
    std::thread([pid = *pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the child still runs, and is reaped when
    // this process ends.
  }
  return {};
}

Expected<int, std::string> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                        ChildOutput output) {
  const auto pid = start_child(program, args, output);
  if (!pid) return unexpected(pid.error());
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(errno_text(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Expected<std::string, std::string> executable_path() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return unexpected(errno_text(errno));
  // readlink cuts a long path without an error, so a completely filled buffer may hold only part
  // of it: 4095 bytes are accepted, 4096 are refused.
  if (static_cast<std::size_t>(n) == path.size()) return unexpected(std::string("executable path too long"));
  path.resize(static_cast<std::size_t>(n));
  return path;
}

Expected<void, std::string> run_thread_and_join(std::size_t stack_bytes, const std::string& name,
                                                std::function<void()> body) {
  struct Start {
    std::function<void()> body;
    std::string name;
  };
  // Linux allows thread names of 16 bytes including the closing NUL, hence 15 characters. Start
  // stays owned here, and the join below keeps it alive for as long as the thread uses it.
  auto start = std::make_unique<Start>(Start{std::move(body), name.substr(0, 15)});
  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr); error != 0) return unexpected(errno_text(error));
  const Cleanup destroy_attr{[&attr] { pthread_attr_destroy(&attr); }};
  // Fails for a size below the system's minimum, and then body does not run.
  if (int error = pthread_attr_setstacksize(&attr, stack_bytes); error != 0) {
    return unexpected(errno_text(error));
  }
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        auto* start = static_cast<Start*>(raw);
        pthread_setname_np(pthread_self(), start->name.c_str());
        start->body();
        return nullptr;
      },
      start.get());
  if (error != 0) return unexpected(errno_text(error));
  pthread_join(thread, nullptr);
  return {};
}

Expected<void, std::string> random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    // May give fewer bytes than asked for: if 256 of 1000 arrive, the loop goes on for the other
    // 744.
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

void fatal_stop(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::abort();
}

void exit_now(int code) {
  // _Exit runs no exit handlers or static destructors and need not flush streams, so buffered
  // output is written first.
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

Expected<void, std::string> make_private_folder(const std::string& path) {
  std::error_code error;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return unexpected(error.message());
  // An existing entry is not an error yet; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(errno_text(errno));
  // The folder may have been there before, made by anyone who can write
  // to the temporary directory: use it only when it is this user's own.
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link and describe its target instead.
  if (::lstat(path.c_str(), &info) != 0) return unexpected(errno_text(errno));
  if (S_ISLNK(info.st_mode)) return unexpected("the folder " + path + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return unexpected("the folder " + path + " is not a folder");
  if (info.st_uid != ::geteuid()) return unexpected("the folder " + path + " belongs to another user");
  // Any permission for group or others is refused: 0755 & 077 leaves 055, while 0700 leaves 0.
  if ((info.st_mode & 077) != 0) return unexpected("the folder " + path + " is open to other users");
  return {};
}

Expected<void, std::string> create_empty_file(const std::string& path) {
  // An existing file is emptied and keeps its permissions; 0600 applies only to a new one. A
  // symbolic link as the last part of the path makes the open fail.
  const Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) return unexpected(errno_text(errno));
  return {};
}

Expected<void, std::string> append_to_file(const std::string& path, const void* bytes, std::size_t size) {
  // Without O_CREAT a missing file is an error, so it has to be created beforehand. O_APPEND puts
  // each write at the current end of the file.
  const Fd file{::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return unexpected(errno_text(errno));
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(file.fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    // A write that stores nothing would repeat for ever; the system's
    // reason is the full disk it stands for.
    if (written == 0) return unexpected(errno_text(ENOSPC));
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Expected<std::uint64_t, std::string> file_size(const std::string& path) {
  struct stat info {};
  // For a symbolic link this gives the size of the link itself, not of its target.
  if (::lstat(path.c_str(), &info) != 0) return unexpected(errno_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Expected<void, std::string> allow_owner_to_run(const std::string& path) {
  const Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return unexpected(errno_text(errno));
  // Works on the open descriptor, so the mode read and the mode set belong to the same file even
  // if the path changes meanwhile. The mask drops the file type bits, and the other permissions
  // stay: 0600 becomes 0700.
  if (::fchmod(file.fd, (info.st_mode & 07777) | S_IXUSR) != 0) return unexpected(errno_text(errno));
  return {};
}

}  // namespace tolva::os
