#pragma once
// One page call into the shell's commands against the fake framework, and
// what the page heard back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/build_config.hpp"
#include "host_call.hpp"
#include "support/fake_app.hpp"

namespace tolva::fakes {

// What the page received, if anything.
// The reply may come from a body's own thread: `count` rises last, so a
// test that sees it rise sees the rest.
struct Answer {
  std::atomic<int> count = 0;
  bool ok = false;
  nlohmann::json value;  // the success value, or the error text as a JSON string
};

struct Harness {
  fakes::FakeApp app;
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();

  // A window with the given label whose web view is on `address`; no
  // address leaves the web view unable to say where it is.
  std::shared_ptr<fakes::FakeWindow> window(const std::string& label, const std::optional<std::string>& address) {
    fw::WindowSettings settings;
    settings.label = label;
    EXPECT_TRUE(app.create_window(settings).has_value());
    auto created = app.windows.at(label);
    if (address) {
      auto parsed = url::parse(*address);
      EXPECT_TRUE(parsed.has_value()) << *address;
      if (parsed) created->view.address = *parsed;
    }
    return created;
  }

  // A call from a document on `origin` (by default the panel's own).
  shell::HostCall call(std::string command, std::shared_ptr<fw::Window> from,
                       fw::InvokeBody body = nlohmann::json::object(),
                       std::string origin = "https://" + std::string(config::kServiceHost)) {
    return shell::HostCall{std::move(command),
                           &app,
                           std::move(from),
                           std::move(body),
                           fw::Reply([answer = answer](bool ok, std::string text) {
                             answer->ok = ok;
                             answer->value = nlohmann::json::parse(text);
                             ++answer->count;
                           }),
                           std::move(origin)};
  }

  // The error text, or "ok <value>" for a success.
  std::string outcome() const {
    if (answer->count != 1) return "answered " + std::to_string(answer->count) + " times";
    return answer->ok ? "ok " + answer->value.dump() : answer->value.get<std::string>();
  }
};

}  // namespace tolva::fakes
