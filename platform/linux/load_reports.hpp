#pragma once
// Turns the engine's load signals into the completed-navigation reports of
// the framework: one per load, success or failure.
//
// WebKit tells of a refused server certificate first, and when that signal
// is not handled it sends the load's ordinary failure after it, for the
// same load. A failure that follows a certificate report is therefore not
// reported again; any other failure is. The two are kept apart so that a
// late failure of a load the web view has left behind can never silence a
// real failure of the load that replaced it.
#include <cstdint>
#include <optional>

#include "framework/window.hpp"

namespace tolva::linux_backend {

class LoadReports {
 public:
  // A new top-level load began; what the last one reported is forgotten.
  void started();
  // The server's certificate was refused.
  fw::NavigationCompleted certificate_refused(int32_t status);
  // The load failed; nothing when this is the failure that follows a
  // certificate refusal already reported.
  std::optional<fw::NavigationCompleted> failed(int32_t status);
  // The load ended; a success unless it failed.
  std::optional<fw::NavigationCompleted> finished() const;

 private:
  bool load_failed_ = false;
  bool certificate_refusal_reported_ = false;
};

}  // namespace tolva::linux_backend
