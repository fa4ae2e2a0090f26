/*
 * Writes tagged sign-in messages to standard error.
 */
#include "signin/log.hpp"

#include <cstdio>

namespace tolva::shell {

std::string signin_log_line(std::string_view message) {
  std::string line = "[tolva-signin] ";
  line += message;
  line += '\n';
  return line;
}

void signin_log(std::string_view message) {
  const std::string line = signin_log_line(message);
  // Holding the stream lock keeps other threads' output from splitting the line.
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

}  // namespace tolva::shell
