#include "platform/linux/load_reports.hpp"

namespace tolva::linux_backend {

void LoadReports::started() {
  load_failed_ = false;
  certificate_refusal_reported_ = false;
}

fw::NavigationCompleted LoadReports::certificate_refused(int32_t status) {
  load_failed_ = true;
  certificate_refusal_reported_ = true;
  return {false, status};
}

std::optional<fw::NavigationCompleted> LoadReports::failed(int32_t status) {
  load_failed_ = true;
  // Only the one failure that the engine sends right after the refusal
  // belongs to it.
  if (certificate_refusal_reported_) {
    certificate_refusal_reported_ = false;
    return std::nullopt;
  }
  return fw::NavigationCompleted{false, status};
}

std::optional<fw::NavigationCompleted> LoadReports::finished() const {
  if (load_failed_) return std::nullopt;
  return fw::NavigationCompleted{true, 0};
}

}  // namespace tolva::linux_backend
