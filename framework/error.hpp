#pragma once
#include <string>

namespace tolva::fw {

// A failure of a framework operation, described for people.
struct Error {
  std::string message;
};

}  // namespace tolva::fw
