// One contender of the many-process lock test: takes the device lock ROUNDS
// times, and while holding it logs "enter", raises the marker and logs
// "leave" with the marker it saw.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "state_dir.hpp"

namespace {

bool append_line(int fd, const char* word, int64_t marker) {
  const std::string line = std::string(word) + " " + std::to_string(::getpid()) + " " + std::to_string(marker) + "\n";
  return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lock_contender STATE_DIR LOG ROUNDS\n");
    return 2;
  }
  const std::filesystem::path state = argv[1];
  const int log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return 3;
  const int rounds = std::stoi(argv[3]);
  for (int i = 0; i < rounds; ++i) {
    auto lock = tolva::signin::lock_device(state, std::chrono::seconds(60));
    if (!lock) return 4;
    if (!append_line(log, "enter", tolva::signin::read_signed_out_at(state))) return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tolva::signin::write_signed_out_at(state);
    if (!append_line(log, "leave", tolva::signin::read_signed_out_at(state))) return 5;
    tolva::signin::release_device_lock(*lock);
  }
  return 0;
}
