/*
 * Follows a page's command from the Channel to its answer: the key is checked first, then access
 * by command and origin, and then the call goes to the framework or the application handler.
 * ChannelFixture puts small recording handlers behind a real Channel, while CoreFixture passes
 * calls straight to CoreCommands. Both collect the result in a shared Answer that outlives the
 * Reply. The EventHub tests work on the hub directly and compare the scripts it produces for each
 * web view.
 */
#include "framework/channel.hpp"

#include <gtest/gtest.h>

#include "framework/core_commands.hpp"
#include "manifest/app_context.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace tolva;
using nlohmann::json;

// `called` separates silence from refusal, since `ok` is false in both cases.
struct Answer {
  bool called = false;
  bool ok = false;
  json body;
};

// The callback shares ownership of the Answer, so a late reply still has a place to write. The
// reply text must be valid JSON, or `parse` throws.
fw::Reply recording(std::shared_ptr<Answer> answer) {
  return fw::Reply([answer](bool ok, std::string body) {
    answer->called = true;
    answer->ok = ok;
    answer->body = json::parse(body);
  });
}

// Member order matters: `channel` is built with pointers into `app`, so `app` must come first. The
// second handler captures `this`, so a fixture must stay where it was built.
struct ChannelFixture {
  fakes::FakeApp app{manifest::build_app_context({})};
  std::shared_ptr<fakes::FakeWindow> main_window;
  std::vector<std::string> app_calls;
  std::vector<fw::InvokeBody> app_bodies;
  std::vector<std::size_t> app_access;
  fw::Channel channel{
      {"k3y", "tolva://localhost", &app.context().access_rules.table, &app},
      [](fw::Invoke& call) {
        call.reply.resolve("framework:" + call.command);
        return true;
      },
      [this](fw::Invoke& call) {
        app_calls.push_back(call.command);
        app_bodies.push_back(call.body);
        app_access.push_back(call.access.size());
        // Returning false without replying means the command is unknown, and the Channel then
        // answers for the handler. The call has already been recorded by this point.
        if (call.command == "vimu_devtools") return false;
        call.reply.resolve(json{{"handled", call.command}});
        return true;
      }};

  ChannelFixture() {
    fw::WindowSettings settings;
    settings.label = "main";
    main_window = std::dynamic_pointer_cast<fakes::FakeWindow>(app.create_window(settings).value());
  }

  std::pair<fw::ChannelOutcome, std::shared_ptr<Answer>> call(std::string command, std::string origin,
                                                              std::string body = "{}",
                                                              std::string key = "k3y",
                                                              std::string content_type = "application/json") {
    auto answer = std::make_shared<Answer>();
    fw::ChannelRequest request{std::move(command), std::move(key), std::move(origin), std::move(content_type),
                               std::move(body), main_window};
    // Callers inspect the answer as soon as this returns, which works because the fixture's
    // handlers reply before they return.
    const auto outcome = channel.handle(std::move(request), recording(answer));
    return {outcome, answer};
  }
};

TEST(Channel, CallsWithoutThisRunsKeyAreDropped) {
  ChannelFixture f;
  // Empty, too short, too long and wrong case: the key must match exactly.
  for (const char* key : {"", "k3", "k3y!", "K3Y"}) {
    auto answer = std::make_shared<Answer>();
    // This local must live past the check of `called`: a Reply destroyed unanswered reports a
    // failure, which would set the flag.
    fw::Reply reply = recording(answer);
    const auto outcome =
        f.channel.handle({"tts_stop", key, "https://app.tolva.io", "application/json", "{}", f.main_window}, reply);
    EXPECT_EQ(outcome, fw::ChannelOutcome::kDropped) << key;
    EXPECT_FALSE(answer->called) << key;
  }
  EXPECT_TRUE(f.app_calls.empty());
}

TEST(Channel, AccessTestDecidesBeforeAnyHandler) {
  struct Case {
    std::string command;
    std::string origin;
    bool admitted;
  };
  const Case cases[] = {
      {"tts_stop", "https://app.tolva.io", true},
      {"tts_stop", "tolva://localhost", true},
      {"tts_stop", "https://a.b.tolva.io", true},
      {"tts_stop", "http://app.tolva.io", false},
      {"tts_stop", "https://tolva.io", false},
      {"tts_stop", "https://evil.example", false},
      {"tts_stop", "null", false},
      {"tts_stop", "", false},
      {"TTS_STOP", "https://app.tolva.io", false},
      {"plugin:window|close", "https://app.tolva.io", false},
      {"plugin:app|name", "https://app.tolva.io", true},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps `app_calls` free of earlier admitted calls.
    ChannelFixture f;
    auto [outcome, answer] = f.call(c.command, c.origin);
    // A refused call still counts as routed, because the page gets an answer; a wrong key gets
    // none.
    EXPECT_EQ(outcome, fw::ChannelOutcome::kRouted);
    ASSERT_TRUE(answer->called) << c.command << " " << c.origin;
    EXPECT_EQ(answer->ok, c.admitted) << c.command << " " << c.origin;
    if (!c.admitted) {
      EXPECT_EQ(answer->body, "Command " + c.command + " not allowed by ACL");
      EXPECT_TRUE(f.app_calls.empty());
    }
  }
}

TEST(Channel, RoutesFrameworkAndApplicationCommands) {
  ChannelFixture f;
  auto [_, framework] = f.call("plugin:app|identifier", "https://app.tolva.io");
  EXPECT_EQ(framework->body, "framework:plugin:app|identifier");
  EXPECT_TRUE(f.app_calls.empty());

  auto [__, own] = f.call("tts_speak", "https://app.tolva.io", R"({"text":"salam","rate":1.5})");
  EXPECT_EQ(own->body, (json{{"handled", "tts_speak"}}));
  ASSERT_EQ(f.app_bodies.size(), 1u);
  EXPECT_EQ(std::get<json>(f.app_bodies[0]), (json{{"text", "salam"}, {"rate", 1.5}}));

  // The admitting entries travel with the call: the service host matches
  // its own pattern and the subdomain pattern; a local page the local entry.
  f.call("tts_stop", "tolva://localhost");
  f.call("tts_stop", "https://play.tolva.io");
  // One entry per application call, in order: tts_speak from the service host, tts_stop from the
  // local page, tts_stop from play. The framework call above never reached this handler.
  EXPECT_EQ(f.app_access, (std::vector<std::size_t>{2, 1, 2}));

  // Admitted, but no handler knows it.
  auto [___, missing] = f.call("vimu_devtools", "https://app.tolva.io");
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->body, "Command vimu_devtools not found");
}

TEST(Channel, BodiesAreJsonOrRawBytes) {
  ChannelFixture f;
  auto [_, bad] = f.call("tts_stop", "https://app.tolva.io", "{not json");
  EXPECT_FALSE(bad->ok);
  EXPECT_TRUE(f.app_calls.empty());

  // An empty body arrives as an empty object instead of failing as bad JSON.
  f.call("tts_stop", "https://app.tolva.io", "");
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. This content type skips JSON parsing.
  f.call("tts_stop", "https://app.tolva.io", std::string("\x00\xFF", 2), "k3y", "application/octet-stream");
  ASSERT_EQ(f.app_bodies.size(), 2u);
  EXPECT_EQ(std::get<json>(f.app_bodies[0]), json::object());
  EXPECT_EQ(std::get<fw::RawBytes>(f.app_bodies[1]).bytes, std::string("\x00\xFF", 2));
}

TEST(Channel, CommandNamesFromAddressPaths) {
  EXPECT_EQ(fw::command_from_path("/tts_stop"), "tts_stop");
  EXPECT_EQ(fw::command_from_path("/plugin%3Aapp%7Cname"), "plugin:app|name");
  // Incomplete or non-hex escapes stay as written, while valid ones are decoded: %3A to ":" and
  // %7C to "|".
  EXPECT_EQ(fw::command_from_path("/a%2"), "a%2");
  EXPECT_EQ(fw::command_from_path("/%zz"), "%zz");
  EXPECT_EQ(fw::command_from_path("/%C3%A9"), "\xC3\xA9");
  // The decoded bytes must form valid UTF-8. C3 A9 does, a lone FF does not, so there is no
  // command name.
  EXPECT_EQ(fw::command_from_path("/%FF"), std::nullopt);
}

TEST(Reply, AnswersOnceAndNeverLeavesThePageWaiting) {
  auto answer = std::make_shared<Answer>();
  {
    fw::Reply reply = recording(answer);
    reply.resolve(1);
    // The first answer wins: this rejection changes nothing, and neither does the end of the
    // scope.
    reply.reject("late");
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->body, 1);

  auto dropped = std::make_shared<Answer>();
  { fw::Reply reply = recording(dropped); }
  EXPECT_TRUE(dropped->called);
  EXPECT_FALSE(dropped->ok);
}

struct CoreFixture {
  fakes::FakeApp app{manifest::build_app_context({})};
  fw::EventHub events;
  fw::CoreCommands core{app, events};
  std::shared_ptr<fw::Window> window;

  CoreFixture() {
    fw::WindowSettings settings;
    settings.label = "main";
    window = app.create_window(settings).value();
  }

  std::shared_ptr<Answer> call(const std::string& command, json args = json::object()) {
    auto answer = std::make_shared<Answer>();
    bool handled = false;
    {
      fw::Invoke invoke{command, &app, window, std::move(args), recording(answer)};
      handled = core.handle(invoke);
    }
    // Must run after the inner scope: an unhandled Invoke drops its Reply there, which writes a
    // failure into `body` that this line replaces.
    if (!handled) answer->body = "unhandled";
    return answer;
  }
};

TEST(CoreCommands, AppGroupDescribesTheApplication) {
  CoreFixture f;
  EXPECT_EQ(f.call("plugin:app|identifier")->body, "io.tolva.desktop.duomir");
  EXPECT_EQ(f.call("plugin:app|name")->body, "Tolva-duomir");
  EXPECT_EQ(f.call("plugin:app|version")->body, "1.2.0");
  EXPECT_EQ(f.call("plugin:app|framework_version")->body, std::string(fw::kFrameworkVersion));
  EXPECT_EQ(f.call("plugin:app|supports_multiple_windows")->body, true);
  EXPECT_EQ(f.call("plugin:app|app_hide")->body, "unhandled");
}

TEST(CoreCommands, GroupsWithoutObjectsRefuseClearly) {
  CoreFixture f;
  for (const char* command : {"plugin:image|new", "plugin:menu|popup", "plugin:tray|new", "plugin:resources|close"}) {
    auto answer = f.call(command);
    EXPECT_FALSE(answer->ok) << command;
    // Finding the command name also proves that the group was handled, since the fixture's
    // "unhandled" does not contain it.
    EXPECT_NE(answer->body.get<std::string>().find(command), std::string::npos) << answer->body;
  }
}

TEST(CoreCommands, EventsReachListenersInTheirWebViews) {
  CoreFixture f;
  auto listened = f.call("plugin:event|listen", {{"event", "tolva://update-progress"}, {"handler", 7}});
  ASSERT_TRUE(listened->ok);
  // This id belongs to the hub and is what unlisten needs; 7 is the page's own handler number,
  // used in the delivery script.
  const uint32_t id = listened->body.get<uint32_t>();

  std::vector<std::pair<std::string, std::string>> delivered;
  auto run = [&](const std::string& label, const std::string& script) { delivered.emplace_back(label, script); };
  f.events.emit("tolva://update-progress", {{"percent", 50}}, std::nullopt, run);
  f.events.emit("other", 1, std::nullopt, run);
  // Of the three emits only the first arrives: the second has another event name, the third
  // targets another label.
  f.events.emit("tolva://update-progress", 2, std::string("elsewhere"), run);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  EXPECT_NE(delivered[0].second.find("__deliver(7,"), std::string::npos);
  EXPECT_NE(delivered[0].second.find(R"("payload":{"percent":50})"), std::string::npos);

  EXPECT_TRUE(f.call("plugin:event|unlisten", {{"event", "tolva://update-progress"}, {"eventId", id}})->ok);
  f.events.emit("tolva://update-progress", 3, std::nullopt, run);
  EXPECT_EQ(delivered.size(), 1u);

  // emit and emit_to go through the application, to every web view or one.
  EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "x"}, {"payload", 5}})->ok);
  EXPECT_TRUE(f.call("plugin:event|emit_to", {{"event", "x"}, {"target", {{"kind", "Webview"}, {"label", "main"}}}})->ok);
  ASSERT_EQ(f.app.emitted.size(), 2u);
  EXPECT_EQ(f.app.emitted[0].payload, 5);
  EXPECT_FALSE(f.app.emitted[0].target.has_value());
  // The page sends a target object, but the application receives just its label.
  EXPECT_EQ(f.app.emitted[1].target, "main");

  // Refused in turn: an empty name, a name with a space, a missing handler and a negative handler.
  for (json bad : {json{{"event", ""}, {"handler", 1}}, json{{"event", "a b"}, {"handler", 1}},
                   json{{"event", "ok"}}, json{{"event", "ok"}, {"handler", -1}}}) {
    EXPECT_FALSE(f.call("plugin:event|listen", bad)->ok) << bad;
  }
}

TEST(EventHub, EveryListenerGetsTheWholeMessageInListenOrder) {
  fw::EventHub hub;
  // The two "main" listeners are separated by another web view, so delivery grouped by label would
  // fail the order check.
  const auto first = hub.listen("e", "main", 11);
  const auto other = hub.listen("e", "private-1", 22);
  const auto second = hub.listen("e", "main", 33);
  ASSERT_TRUE(first && other && second);
  // Long enough to be scanned in blocks, with escapes inside and at its end.
  const std::string text = std::string(100, 'a') + "\"q\"\n" + std::string(37, 'b') + "\\";
  const json payload = {{"text", text}, {"n", 1}};

  std::vector<std::pair<std::string, std::string>> delivered;
  hub.emit("e", payload, std::nullopt,
           [&](const std::string& label, const std::string& script) { delivered.emplace_back(label, script); });
  const auto expected = [&](uint64_t handler, uint32_t id) {
    // The leading `&&` test makes the script do nothing in a page that lacks the host object.
    return "window.__TOLVA_HOST__&&window.__TOLVA_HOST__.__deliver(" + std::to_string(handler) +
           R"(,{"event":"e","id":)" + std::to_string(id) + R"(,"payload":)" + payload.dump() + "});";
  };
  const std::vector<std::pair<std::string, std::string>> wanted = {
      {"main", expected(11, *first)}, {"private-1", expected(22, *other)}, {"main", expected(33, *second)}};
  EXPECT_EQ(delivered, wanted);
}

TEST(EventHub, ListenersAreBoundedAndOwnedByTheirWebView) {
  fw::EventHub hub;
  for (std::size_t i = 0; i < fw::EventHub::kMaxListenersPerWebView; ++i) {
    ASSERT_TRUE(hub.listen("e", "main", i + 1).has_value()) << i;
  }
  // The limit counts per label: "main" is full, yet "private-1" can still listen.
  EXPECT_FALSE(hub.listen("e", "main", 9999).has_value());
  const auto other = hub.listen("e", "private-1", 1);
  ASSERT_TRUE(other.has_value());

  int delivered = 0;
  const auto count = [&](const std::string& label, const std::string&) { delivered += label == "private-1"; };
  // Another web view cannot remove this one's listener.
  hub.unlisten("e", *other, "main");
  hub.emit("e", 1, std::string("private-1"), count);
  EXPECT_EQ(delivered, 1);
  hub.unlisten("e", *other, "private-1");
  hub.emit("e", 1, std::string("private-1"), count);
  // Still 1, because the owner's unlisten took effect and the second emit reached nobody.
  EXPECT_EQ(delivered, 1);

  hub.forget_webview("main");
  // Forgetting the web view freed its places, so a listen that was refused at the limit now
  // succeeds.
  EXPECT_TRUE(hub.listen("e", "main", 1).has_value());
}

}  // namespace
