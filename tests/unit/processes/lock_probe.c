/* Loaded into a shell process with LD_PRELOAD by the many-process sign-in
 * test: it watches the process's own system calls on the device lock and
 * appends one line per event to $TOLVA_LOCK_PROBE_LOG, with the time on
 * the monotonic clock (the same for every process) and the sign-out
 * marker as it stands then:
 *
 *   try PID NS MARKER      the first attempt to create device.lock
 *   enter PID NS MARKER    device.lock created: the lock is held
 *   leave PID NS MARKER    the holder is about to delete it
 *   unlink PID NS MARKER   deleted by a process that did not hold it
 *
 * "enter" is written after the creation and "leave" before the deletion,
 * so with a working lock the lines of two holds can never interleave. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*unlink_fn)(const char*);

static int holding;
static int tried;

static open_fn real_open(void) {
  static open_fn real;
  if (!real) real = (open_fn)dlsym(RTLD_NEXT, "open");
  return real;
}

static int is_lock(const char* path) {
  static const char name[] = "/device.lock";
  const size_t n = strlen(path);
  return n >= sizeof name - 1 && strcmp(path + n - (sizeof name - 1), name) == 0;
}

static long long marker_beside(const char* lock_path) {
  char marker[4096];
  const char* slash = strrchr(lock_path, '/');
  const size_t dir = (size_t)(slash - lock_path);
  if (dir + sizeof "/signed-out-at" > sizeof marker) return 0;
  memcpy(marker, lock_path, dir);
  strcpy(marker + dir, "/signed-out-at");
  const int fd = real_open()(marker, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? atoll(text) : 0;
}

static void note(const char* word, const char* lock_path) {
  const int saved = errno;
  const char* log = getenv("TOLVA_LOCK_PROBE_LOG");
  if (log) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    const int n = snprintf(line, sizeof line, "%s %ld %lld %lld\n", word, (long)getpid(),
                           (long long)now.tv_sec * 1000000000LL + now.tv_nsec, marker_beside(lock_path));
    const int fd = real_open()(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      /* One write of one line with O_APPEND: lines of processes never mix. */
      if (write(fd, line, (size_t)n) != n) abort();
      close(fd);
    }
  }
  errno = saved;
}

static int probed_open(open_fn real, const char* path, int flags, mode_t mode) {
  if (!(flags & O_CREAT) || !(flags & O_EXCL) || !is_lock(path)) return real(path, flags, mode);
  if (!tried) {
    tried = 1;
    note("try", path);
  }
  const int fd = real(path, flags, mode);
  if (fd >= 0) {
    holding = 1;
    note("enter", path);
  }
  return fd;
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return probed_open(real_open(), path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static open_fn real;
  if (!real) real = (open_fn)dlsym(RTLD_NEXT, "open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return probed_open(real, path, flags, mode);
}

int unlink(const char* path) {
  static unlink_fn real;
  if (!real) real = (unlink_fn)dlsym(RTLD_NEXT, "unlink");
  if (is_lock(path)) {
    note(holding ? "leave" : "unlink", path);
    holding = 0;
  }
  return real(path);
}
