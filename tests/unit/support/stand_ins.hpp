#pragma once
// Calls to the shell's commands one after the other on one app, and
// stand-in programs on PATH that log how they were started.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_harness.hpp"

namespace tolva::fakes {

// Runs one command against the harness's app with a fresh answer;
// `body(call)` runs the command. Answers the harness's outcome.
template <class Body>
std::string run_command(Harness& harness, const char* command, nlohmann::json args, Body&& body) {
  harness.answer = std::make_shared<Answer>();
  shell::HostCall call = harness.call(command, nullptr, std::move(args));
  body(call);
  return harness.outcome();
}

// A private folder of stand-in programs that is the whole PATH while it
// lives. Each program is a shell script; `log` lines are appended to
// log.txt in the folder.
class StandIns {
 public:
  StandIns() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolva-stand-ins.XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~StandIns() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  const std::string& dir() const { return dir_; }
  std::string log_path() const { return dir_ + "/log.txt"; }

  // A program whose body is the given shell text; `log ARGS...` appends
  // the program's name and arguments, each in brackets, as one line.
  void add(const std::string& name, const std::string& body) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n"
                        // one write a line, so that programs running at once do not mix lines
                        << "log() { line=$1; shift; for a in \"$@\"; do line=\"$line [$a]\"; done; "
                        << "echo \"$line\" >>'" << log_path() << "'; }\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  std::vector<std::string> log() const {
    std::ifstream in(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits up to five seconds for the log to hold `count` lines.
  std::vector<std::string> wait_for_lines(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto lines = log();
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = log();
    }
    return lines;
  }

 private:
  std::string dir_;
  std::string saved_path_;
};

}  // namespace tolva::fakes
