#include "framework/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "framework/answer_route.hpp"

#include "framework/core_commands.hpp"
#include "manifest/app_context.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace tolva;
using nlohmann::json;

struct Answer {
  bool called = false;
  bool ok = false;
  json body;
};

fw::Reply recording(std::shared_ptr<Answer> answer) {
  return fw::Reply([answer](bool ok, std::string body) {
    answer->called = true;
    answer->ok = ok;
    answer->body = json::parse(body);
  });
}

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
    const auto outcome = channel.handle(std::move(request), recording(answer));
    return {outcome, answer};
  }
};

TEST(Channel, CallsWithoutThisRunsKeyAreDropped) {
  ChannelFixture f;
  for (const char* key : {"", "k3", "k3y!", "K3Y"}) {
    auto answer = std::make_shared<Answer>();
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
    ChannelFixture f;
    auto [outcome, answer] = f.call(c.command, c.origin);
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

  f.call("tts_stop", "https://app.tolva.io", "");
  f.call("tts_stop", "https://app.tolva.io", std::string("\x00\xFF", 2), "k3y", "application/octet-stream");
  ASSERT_EQ(f.app_bodies.size(), 2u);
  EXPECT_EQ(std::get<json>(f.app_bodies[0]), json::object());
  EXPECT_EQ(std::get<fw::RawBytes>(f.app_bodies[1]).bytes, std::string("\x00\xFF", 2));
}

TEST(Channel, CommandNamesFromAddressPaths) {
  EXPECT_EQ(fw::command_from_path("/tts_stop"), "tts_stop");
  EXPECT_EQ(fw::command_from_path("/plugin%3Aapp%7Cname"), "plugin:app|name");
  EXPECT_EQ(fw::command_from_path("/a%2"), "a%2");
  EXPECT_EQ(fw::command_from_path("/%zz"), "%zz");
  EXPECT_EQ(fw::command_from_path("/%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(fw::command_from_path("/%FF"), std::nullopt);
}

TEST(Reply, AnswersOnceAndNeverLeavesThePageWaiting) {
  auto answer = std::make_shared<Answer>();
  {
    fw::Reply reply = recording(answer);
    reply.resolve(1);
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
    EXPECT_NE(answer->body.get<std::string>().find(command), std::string::npos) << answer->body;
  }
}

TEST(CoreCommands, EventsReachListenersInTheirWebViews) {
  CoreFixture f;
  const json doc = "d0c";
  auto listened =
      f.call("plugin:event|listen", {{"event", "tolva://update-progress"}, {"handler", 7}, {"document", doc}});
  ASSERT_TRUE(listened->ok) << listened->body;
  const uint64_t id = listened->body.get<uint64_t>();
  EXPECT_LT(id, uint64_t{1} << 53);

  std::vector<std::pair<std::string, std::string>> delivered;
  auto run = [&](const std::string& label, const std::string& script) { delivered.emplace_back(label, script); };
  f.events.emit("tolva://update-progress", {{"percent", 50}}, std::nullopt, run);
  f.events.emit("other", 1, std::nullopt, run);
  f.events.emit("tolva://update-progress", 2, std::string("elsewhere"), run);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  EXPECT_EQ(delivered[0].second, "window.__TOLVA_HOST__&&window.__TOLVA_HOST__.__deliver("
                                 R"({"event":"tolva://update-progress","payload":{"percent":50}},[[7,)" +
                                     std::to_string(id) + "]]);");

  // Only the registering document removes it: not without its token, nor
  // with another's.
  for (json other : {json{{"event", "tolva://update-progress"}, {"eventId", id}},
                     json{{"event", "tolva://update-progress"}, {"eventId", id}, {"document", "0ther"}}}) {
    (void)f.call("plugin:event|unlisten", other);
  }
  f.events.emit("tolva://update-progress", 3, std::nullopt, run);
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(
      f.call("plugin:event|unlisten", {{"event", "tolva://update-progress"}, {"eventId", id}, {"document", doc}})->ok);
  f.events.emit("tolva://update-progress", 3, std::nullopt, run);
  EXPECT_EQ(delivered.size(), 2u);

  // emit and emit_to go through the application, to every web view or one.
  EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "x"}, {"payload", 5}})->ok);
  EXPECT_TRUE(f.call("plugin:event|emit_to", {{"event", "x"}, {"target", {{"kind", "Webview"}, {"label", "main"}}}})->ok);
  ASSERT_EQ(f.app.emitted.size(), 2u);
  EXPECT_EQ(f.app.emitted[0].payload, 5);
  EXPECT_FALSE(f.app.emitted[0].target.has_value());
  EXPECT_EQ(f.app.emitted[1].target, "main");

  for (json bad : {json{{"event", ""}, {"handler", 1}, {"document", doc}},
                   json{{"event", "a b"}, {"handler", 1}, {"document", doc}},
                   json{{"event", std::string(fw::kMaxEventNameBytes + 1, 'e')}, {"handler", 1}, {"document", doc}},
                   json{{"event", "ok"}, {"document", doc}}, json{{"event", "ok"}, {"handler", -1}, {"document", doc}},
                   json{{"event", "ok"}, {"handler", 1}}, json{{"event", "ok"}, {"handler", 1}, {"document", ""}},
                   json{{"event", "ok"}, {"handler", 1}, {"document", "a\"b"}},
                   json{{"event", "ok"}, {"handler", 1}, {"document", std::string(65, 'a')}}}) {
    EXPECT_FALSE(f.call("plugin:event|listen", bad)->ok) << bad;
  }
}

fw::ListenerOwner owner(std::string label, std::string origin, std::string document = "doc") {
  return {std::move(label), std::move(origin), std::move(document)};
}

TEST(EventHub, ListenersAreBoundedPerOriginAndOwnedByTheirDocument) {
  fw::EventHub hub;
  const auto panel = owner("main", "https://app.tolva.io", "panel");
  const auto panel_listener = hub.listen("tolva://update-progress", panel, 1);
  ASSERT_TRUE(panel_listener.has_value());
  // A frame of another origin fills its own quota, whatever tokens it uses...
  for (std::size_t i = 0; i < fw::EventHub::kMaxListenersPerOrigin; ++i) {
    ASSERT_TRUE(hub.listen("e", owner("main", "https://evil.tolva.io", "t" + std::to_string(i)), i + 1)) << i;
  }
  EXPECT_FALSE(hub.listen("e", owner("main", "https://evil.tolva.io", "fresh"), 1).has_value());
  // ...and not the panel's, nor the same origin's in another web view.
  EXPECT_TRUE(hub.listen("e", panel, 2).has_value());
  EXPECT_TRUE(hub.listen("e", owner("private-1", "https://evil.tolva.io"), 1).has_value());

  // Only the owner removes a listener: another web view, origin or document
  // does not, even knowing the id.
  for (const auto& other : {owner("private-1", "https://app.tolva.io", "panel"), owner("main", "https://evil.tolva.io", "panel"),
                            owner("main", "https://app.tolva.io", "other")}) {
    EXPECT_FALSE(hub.unlisten("tolva://update-progress", *panel_listener, other));
  }
  EXPECT_FALSE(hub.unlisten("other-event", *panel_listener, panel));
  EXPECT_TRUE(hub.unlisten("tolva://update-progress", *panel_listener, panel));
  EXPECT_FALSE(hub.unlisten("tolva://update-progress", *panel_listener, panel));

  hub.forget_webview("main");
  EXPECT_TRUE(hub.listen("e", owner("main", "https://evil.tolva.io"), 1).has_value());
}

TEST(EventHub, IdsAreDrawnAtRandomAndReadExactlyByPages) {
  fw::EventHub hub;
  std::set<uint64_t> ids;
  for (int i = 0; i < 200; ++i) {
    const auto id = hub.listen("e", owner("main", "o"), 1);
    ASSERT_TRUE(id.has_value());
    EXPECT_GT(*id, 0u);
    EXPECT_LT(*id, uint64_t{1} << 53);
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 200u);
  // Not counting up: the ids are spread over the whole range.
  EXPECT_GT(*ids.rbegin() - *ids.begin(), uint64_t{1} << 48);
}

TEST(EventHub, OneEmitQueuesOneScriptPerWebViewWithThePayloadOnce) {
  fw::EventHub hub;
  for (uint64_t handler = 1; handler <= fw::EventHub::kMaxListenersPerOrigin; ++handler) {
    ASSERT_TRUE(hub.listen("big", owner("main", "https://sub.tolva.io"), handler));
  }
  ASSERT_TRUE(hub.listen("big", owner("private-1", "https://sub.tolva.io"), 1));
  const std::string text(2 * 1024 * 1024, 'x');
  std::vector<std::pair<std::string, std::size_t>> scripts;
  const auto delivery = hub.emit("big", text, std::nullopt, [&](const std::string& label, const std::string& script) {
    scripts.emplace_back(label, script.size());
  });
  EXPECT_EQ(delivery.webviews, 2u);
  EXPECT_EQ(delivery.skipped, 0u);
  ASSERT_EQ(scripts.size(), 2u);
  // The payload once per web view, plus about 24 bytes a listener.
  EXPECT_LT(scripts[0].second, text.size() + 40 * fw::EventHub::kMaxListenersPerOrigin);
  EXPECT_LT(scripts[1].second, text.size() + 200);

  // Past the bound of one emit, further web views are left out.
  const std::string huge(fw::EventHub::kMaxEmitBytes / 2, 'y');
  std::size_t runs = 0;
  const auto bounded = hub.emit("big", huge, std::nullopt, [&](const std::string&, const std::string&) { ++runs; });
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(bounded.webviews, 1u);
  EXPECT_EQ(bounded.skipped, 1u);
}

TEST(Channel, DroppedCallsAreLoggedWithControlCharactersEscaped) {
  EXPECT_EQ(fw::printable_command_name("tts_stop"), "tts_stop");
  EXPECT_EQ(fw::printable_command_name("a\nb\rc\x1b[31m\x7f"), "a\\x0ab\\x0dc\\x1b[31m\\x7f");
  EXPECT_EQ(fw::printable_command_name("back\\slash"), "back\\x5cslash");
  EXPECT_EQ(fw::printable_command_name("c1\xc2\x85next \xc2\xa0 \xd8\xb3"), "c1\\x85next \xc2\xa0 \xd8\xb3");
  EXPECT_EQ(fw::printable_command_name("bad\xff"), "bad\xef\xbf\xbd");
  EXPECT_EQ(fw::printable_command_name(std::string(100, 'n')), std::string(64, 'n'));

  ChannelFixture f;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f.channel.has_invoke_key("x\n[tolva] forged", "wrong"));
  EXPECT_TRUE(f.channel.has_invoke_key("x", "k3y"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dropped a command call without this run's invoke key: x\\x0a[tolva] forged\n");
}

TEST(AnswerRoute, AnswersAtOnceOnTheMainThreadPostedFromOthersAndDroppedOnceTheLoopEnded) {
  struct Loop {
    std::mutex mutex;
    bool open = true;
    std::vector<std::function<void()>> posted;
  };
  auto loop = std::make_shared<Loop>();
  auto route = std::make_shared<fw::AnswerRoute>(
      std::this_thread::get_id(),
      [loop](std::function<void()> work) {
        std::lock_guard lock(loop->mutex);
        if (!loop->open) return false;
        loop->posted.push_back(std::move(work));
        return true;
      },
      [loop] {
        std::lock_guard lock(loop->mutex);
        return loop->open;
      });
  auto answers = std::make_shared<std::atomic<int>>(0);
  // A reply as the engine's side makes it: it keeps only its share of the route.
  auto reply_of = [answers](std::shared_ptr<const fw::AnswerRoute> r) {
    return fw::Reply([answers, r = std::move(r)](bool, std::string) { r->deliver([answers] { ++*answers; }); });
  };

  reply_of(route).resolve(1);
  EXPECT_EQ(*answers, 1);

  fw::Reply from_worker = reply_of(route);
  std::thread([&] { from_worker.resolve(2); }).join();
  EXPECT_EQ(*answers, 1);
  ASSERT_EQ(loop->posted.size(), 1u);
  loop->posted[0]();
  EXPECT_EQ(*answers, 2);

  // The loop ends and the application lets go of the route; a body still
  // running answers later, on a worker and on the main thread.
  fw::Reply late = reply_of(route);
  fw::Reply late_on_main = reply_of(route);
  {
    std::lock_guard lock(loop->mutex);
    loop->open = false;
  }
  route.reset();
  std::thread([&] { late.resolve(3); }).join();
  late_on_main.reject("late");
  EXPECT_EQ(*answers, 2);
  EXPECT_EQ(loop->posted.size(), 1u);
}

}  // namespace
