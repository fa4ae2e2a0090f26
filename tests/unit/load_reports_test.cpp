#include "platform/linux/load_reports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolva::linux_backend::LoadReports;

// The engine's signals as they arrive, one letter each with its status:
// S started, T certificate refused, F failed, E finished.
struct Signal {
  char kind;
  int32_t status = 0;
};

// What the framework hears: "ok" for a success, the status for a failure.
std::vector<std::string> reports_for(const std::vector<Signal>& signals) {
  LoadReports reports;
  std::vector<std::string> heard;
  const auto hear = [&](const std::optional<tolva::fw::NavigationCompleted>& event) {
    if (event) heard.push_back(event->is_success ? "ok" : std::to_string(event->web_error_status));
  };
  for (const Signal& s : signals) {
    switch (s.kind) {
      case 'S':
        reports.started();
        break;
      case 'T':
        hear(reports.certificate_refused(s.status));
        break;
      case 'F':
        hear(reports.failed(s.status));
        break;
      case 'E':
        hear(reports.finished());
        break;
    }
  }
  return heard;
}

using Heard = std::vector<std::string>;

TEST(LoadReports, OneReportPerLoad) {
  EXPECT_EQ(reports_for({{'S'}, {'E'}}), Heard{"ok"});
  EXPECT_EQ(reports_for({{'S'}, {'F', 12}, {'E'}}), Heard{"12"});
  // The failure the engine sends after a refused certificate is the same load's.
  EXPECT_EQ(reports_for({{'S'}, {'T', 5}, {'F', 16}, {'E'}}), Heard{"5"});
  EXPECT_EQ(reports_for({{'S'}, {'T', 5}, {'E'}}), Heard{"5"});
}

TEST(LoadReports, ANewLoadStartsAfresh) {
  EXPECT_EQ(reports_for({{'S'}, {'F', 12}, {'E'}, {'S'}, {'E'}}), (Heard{"12", "ok"}));
  EXPECT_EQ(reports_for({{'S'}, {'T', 5}, {'S'}, {'F', 12}, {'E'}}), (Heard{"5", "12"}));
}

// A failure of a load the web view has already left arrives after the new
// load started: the new load's own failure must still be heard.
TEST(LoadReports, ALateFailureOfAnOldLoadNeverHidesTheNewOnes) {
  EXPECT_EQ(reports_for({{'S'}, {'S'}, {'F', 14}, {'F', 12}, {'E'}}), (Heard{"14", "12"}));
  EXPECT_EQ(reports_for({{'S'}, {'T', 2}, {'F', 16}, {'F', 13}}), (Heard{"2", "13"}));
}

}  // namespace
