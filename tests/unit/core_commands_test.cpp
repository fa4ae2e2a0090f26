// The framework's path, window and web-view command groups, against the
// fake application.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "framework/core_commands.hpp"
#include "framework/path_commands.hpp"
#include "manifest/app_context.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace tolva;
using nlohmann::json;
namespace paths = fw::paths;

constexpr const char* kIdentifier = "io.tolva.desktop.duomir";

// ---- path functions ----

TEST(PathFunctions, Normalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//", "/"},
      {"///a//b///", "/a/b/"},
      {"a/b/../c", "a/c"},
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"a/../..", ".."},
      {"a/..", "."},
      {"a/../", "./"},
      {"a/", "a/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/c/../../d", "/a/d"},
      {".../a", ".../a"},
      {"a/..b/.c", "a/..b/.c"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(paths::normalize(path), expected) << "'" << path << "'";
}

TEST(PathFunctions, Join) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "."},
      {{""}, "."},
      {{"", ""}, "."},
      {{"a", "b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},
      {{"a", "", "b"}, "a/b"},
      {{"/a", "../b"}, "/b"},
      {{"/", "a"}, "/a"},
      {{"a", "/b"}, "a/b"},
      {{"a", "b/"}, "a/b/"},
      {{"..", "a"}, "../a"},
      {{"a", ".."}, "."},
      {{"/a/b", "c", "../../d"}, "/a/d"},
  };
  for (const auto& [parts, expected] : cases) EXPECT_EQ(paths::join(parts), expected) << json(parts);
}

TEST(PathFunctions, Dirname) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},         {"/", "/"},       {"//", "/"},           {"a", "."},      {"a/", "."},
      {"/a", "/"},       {"/a/", "/"},     {"a/b", "a"},          {"a/b/", "a"},   {"a//b", "a"},
      {"/a/b/c", "/a/b"}, {"//a//b//", "//a"}, {".", "."},         {"..", "."},     {"../a", ".."},
      {"/a/b.tar.gz", "/a"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(paths::dirname(path), expected) << "'" << path << "'";
}

TEST(PathFunctions, Basename) {
  struct Case {
    std::string path;
    std::string ext;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"/", "", ""},
      {"//", "", ""},
      {"a", "", "a"},
      {"/a/b", "", "b"},
      {"/a/b/", "", "b"},
      {"a//", "", "a"},
      {"/a/b.txt", ".txt", "b"},
      {"b.txt", "txt", "b."},
      {"b.txt", ".md", "b.txt"},
      {".bashrc", "", ".bashrc"},
      {".bashrc", ".bashrc", ".bashrc"},
      {"a.tar.gz", ".gz", "a.tar"},
      {"a.tar.gz", ".tar.gz", "a"},
      {"/x/", "x", "x"},
      {"dir/file.txt/", ".txt", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::basename(c.path, c.ext), c.expected) << c.path << " " << c.ext;
}

TEST(PathFunctions, Extname) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},          {"/", ""},          {"a", ""},          {"a.", "."},
      {"a.txt", ".txt"}, {"a.tar.gz", ".gz"}, {".bashrc", ""},    {".bashrc.bak", ".bak"},
      {".", ""},         {"..", ""},          {"...", ""},        {"..a", ""},
      {"..a.b", ".b"},   {"a.b/", ".b"},      {"/dir.d/file", ""}, {"dir.d/", ".d"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(paths::extname(path), expected) << "'" << path << "'";
}

TEST(PathFunctions, IsAbsolute) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false}, {"/", true}, {"a", false}, {"./a", false}, {"//a", true}, {" /a", false}, {"~/a", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(paths::is_absolute(path), expected) << "'" << path << "'";
}

TEST(PathFunctions, ResolveFromTheCurrentDirectory) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "/home/u/work"},
      {{""}, "/home/u/work"},
      {{"a"}, "/home/u/work/a"},
      {{"a/"}, "/home/u/work/a"},
      {{"/x", "a"}, "/x/a"},
      {{"/x", "/y", "b/../c"}, "/y/c"},
      {{"..", ".."}, "/home"},
      {{"../../../../.."}, "/"},
      {{"/"}, "/"},
      {{"a", "", "b/"}, "/home/u/work/a/b"},
      {{"/x/", "./"}, "/x"},
      {{"/x", "//y//"}, "/y"},
  };
  for (const auto& [parts, expected] : cases) EXPECT_EQ(paths::resolve(parts, "/home/u/work"), expected) << json(parts);
}

TEST(PathFunctions, UserDirsFileEntries) {
  struct Case {
    std::string text;
    std::string key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "DESKTOP", "/home/u/Desktop"},
      {"  XDG_DESKTOP_DIR = \"$HOME/My \\\"Desk\\\"\"", "DESKTOP", "/home/u/My \"Desk\""},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "DESKTOP", "/home/u"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"\r\n", "DESKTOP", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"/a\"\nXDG_DESKTOP_DIR=\"/b\"\n", "DESKTOP", "/b"},
      {"XDG_DESKTOP_DIR=\"/a\"\nXDG_DESKTOP_DIR=\"relative\"\n", "DESKTOP", "/a"},
      {"XDG_DESKTOP_DIR=\"$HOMEX/a\"", "DESKTOP", std::nullopt},
      {"#XDG_DESKTOP_DIR=\"/a\"", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=/a", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/a", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative\"", "DESKTOP", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/a\"", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR_X=\"/a\"", "DESKTOP", std::nullopt},
      {"", "DESKTOP", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::user_dir_entry(c.text, c.key, "/home/u"), c.expected) << json(c.text);
  }
}

// ---- directories ----

struct FakeEnvironment {
  std::map<std::string, std::string> variables;
  std::map<std::string, std::string> files;
  std::string identifier = kIdentifier;

  paths::Environment get() const {
    paths::Environment env;
    env.variable = [vars = variables](const std::string& name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.read_file = [files = files](const std::string& path) -> std::optional<std::string> {
      const auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    env.current_directory = "/home/u/work";
    env.identifier = identifier;
    return env;
  }
};

void expect_directories(const FakeEnvironment& env, const std::map<std::string, std::string>& expected) {
  for (const auto& [name, path] : expected) {
    const auto found = paths::directory(name, env.get());
    ASSERT_TRUE(found.has_value()) << name << ": " << found.error();
    EXPECT_EQ(*found, path) << name;
  }
}

TEST(Directories, EveryNameIsKnownAndAbsolute) {
  FakeEnvironment env;
  env.variables = {{"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}};
  ASSERT_FALSE(paths::directory_names().empty());
  for (auto name : paths::directory_names()) {
    const auto found = paths::directory(name, env.get());
    ASSERT_TRUE(found.has_value()) << name << ": " << found.error();
    EXPECT_TRUE(paths::is_absolute(*found)) << name << ": " << *found;
  }
}

TEST(Directories, DefaultsUnderHome) {
  FakeEnvironment env;
  env.variables = {{"HOME", "/home/u/"}};
  expect_directories(env, {
                              {"home", "/home/u"},
                              {"config", "/home/u/.config"},
                              {"data", "/home/u/.local/share"},
                              {"cache", "/home/u/.cache"},
                              {"state", "/home/u/.local/state"},
                              {"temp", "/tmp"},
                              {"desktop", "/home/u/Desktop"},
                              {"download", "/home/u/Downloads"},
                              {"document", "/home/u/Documents"},
                              {"picture", "/home/u/Pictures"},
                              {"video", "/home/u/Videos"},
                              {"audio", "/home/u/Music"},
                              {"public", "/home/u/Public"},
                              {"template", "/home/u/Templates"},
                              {"app-config", "/home/u/.config/io.tolva.desktop.duomir"},
                              {"app-data", "/home/u/.local/share/io.tolva.desktop.duomir"},
                              {"app-cache", "/home/u/.cache/io.tolva.desktop.duomir"},
                              {"app-log", "/home/u/.local/state/io.tolva.desktop.duomir/logs"},
                          });
}

TEST(Directories, FromTheEnvironmentAndTheUserDirsFile) {
  FakeEnvironment env;
  env.variables = {{"HOME", "/home/u"},
                   {"XDG_CONFIG_HOME", "/cfg"},
                   {"XDG_DATA_HOME", "/dat"},
                   {"XDG_CACHE_HOME", "/cch/"},
                   {"XDG_STATE_HOME", "/st//x/.."},
                   {"XDG_RUNTIME_DIR", "/run/user/1000"},
                   {"TMPDIR", "/var/tmp/"},
                   {"XDG_MUSIC_DIR", "/media/music"}};
  env.files = {{"/cfg/user-dirs.dirs",
                "# written by the desktop\n"
                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n"
                "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n"
                "XDG_PICTURES_DIR=\"$HOME\"\n"
                "XDG_MUSIC_DIR=\"$HOME/FromTheFile\"\n"}};
  expect_directories(env, {
                              {"home", "/home/u"},
                              {"config", "/cfg"},
                              {"data", "/dat"},
                              {"cache", "/cch"},
                              {"state", "/st"},
                              {"runtime", "/run/user/1000"},
                              {"temp", "/var/tmp"},
                              {"desktop", "/home/u/Schreibtisch"},
                              {"download", "/srv/downloads"},
                              {"document", "/home/u/Documents"},
                              {"picture", "/home/u"},
                              {"video", "/home/u/Videos"},
                              {"audio", "/media/music"},
                              {"app-config", "/cfg/io.tolva.desktop.duomir"},
                              {"app-data", "/dat/io.tolva.desktop.duomir"},
                              {"app-cache", "/cch/io.tolva.desktop.duomir"},
                              {"app-log", "/st/io.tolva.desktop.duomir/logs"},
                          });
}

TEST(Directories, RelativeOrEmptyVariablesCountAsUnset) {
  FakeEnvironment env;
  env.variables = {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""},
                   {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}, {"XDG_DESKTOP_DIR", "Desk"}};
  // The user-dirs file is looked for in the configuration folder actually used.
  env.files = {{"cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/wrong\"\n"},
               {"/home/u/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/right\"\n"}};
  expect_directories(env, {{"config", "/home/u/.config"},
                           {"data", "/home/u/.local/share"},
                           {"temp", "/tmp"},
                           {"desktop", "/right"}});
  const auto runtime = paths::directory("runtime", env.get());
  ASSERT_FALSE(runtime.has_value());
  EXPECT_NE(runtime.error().find("XDG_RUNTIME_DIR"), std::string::npos) << runtime.error();
}

TEST(Directories, FailuresSayWhatIsMissing) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string identifier;
    std::string name;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {{}, kIdentifier, "home", "HOME"},
      {{{"HOME", "relative"}}, kIdentifier, "data", "HOME"},
      {{}, kIdentifier, "desktop", "HOME"},
      {{}, kIdentifier, "app-log", "HOME"},
      {{{"HOME", "/home/u"}}, "", "app-config", "identifier"},
      {{{"HOME", "/home/u"}}, "", "app-log", "identifier"},
      {{{"HOME", "/home/u"}}, kIdentifier, "Home", "unknown directory 'Home'"},
      {{{"HOME", "/home/u"}}, kIdentifier, "", "unknown directory ''"},
      {{{"HOME", "/home/u"}}, kIdentifier, "downloads", "app-cache"},  // lists the known names
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.variables = c.variables;
    env.identifier = c.identifier;
    const auto found = paths::directory(c.name, env.get());
    ASSERT_FALSE(found.has_value()) << c.name << " gave " << *found;
    EXPECT_NE(found.error().find(c.mentioned), std::string::npos) << c.name << ": " << found.error();
  }
  // What needs no home directory still resolves without one.
  FakeEnvironment without_home;
  without_home.variables = {{"XDG_CONFIG_HOME", "/cfg"}};
  expect_directories(without_home, {{"config", "/cfg"}, {"app-config", "/cfg/io.tolva.desktop.duomir"},
                                    {"temp", "/tmp"}});
}

// ---- the command groups ----

struct Answer {
  bool ok = false;
  json body;
};

struct Fixture {
  fakes::FakeApp app{manifest::build_app_context({})};
  fw::EventHub events;
  FakeEnvironment environment;
  std::unique_ptr<fw::CoreCommands> core;
  std::shared_ptr<fakes::FakeWindow> main_window;
  std::shared_ptr<fakes::FakeWindow> battle;

  Fixture() {
    environment.variables = {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/dat"}};
    core = std::make_unique<fw::CoreCommands>(app, events, environment.get());
    main_window = add_window("main", "Orvessa");
    battle = add_window("tolva-battle-1", "Battle");
  }

  std::shared_ptr<fakes::FakeWindow> add_window(const std::string& label, const std::string& title) {
    fw::WindowSettings settings;
    settings.label = label;
    settings.title = title;
    return std::dynamic_pointer_cast<fakes::FakeWindow>(app.create_window(settings).value());
  }

  // Calls from the main window unless told otherwise; "unhandled" when no group answers.
  Answer call(const std::string& command, fw::InvokeBody args = json::object(),
              std::shared_ptr<fw::Window> from = nullptr, bool from_no_window = false) {
    auto answer = std::make_shared<Answer>();
    auto called = std::make_shared<bool>(false);
    fw::Reply reply([answer, called](bool ok, std::string body) {
      *called = true;
      answer->ok = ok;
      answer->body = json::parse(body);
    });
    std::shared_ptr<fw::Window> caller = from_no_window ? nullptr : (from ? from : main_window);
    fw::Invoke invoke{command, &app, caller, std::move(args), reply};
    const bool handled = core->handle(invoke);
    if (!handled) return {false, "unhandled"};
    EXPECT_TRUE(*called) << command << " was handled but not answered";
    return *answer;
  }

  json ok(const std::string& command, json args = json::object()) {
    const auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.body;
  }
};

// The error text of a failed call; fails the test when the call succeeded.
std::string error_of(const Answer& answer) {
  EXPECT_FALSE(answer.ok) << answer.body;
  return answer.body.is_string() ? answer.body.get<std::string>() : answer.body.dump();
}

TEST(PathCommands, AnswerWithTheirResults) {
  Fixture f;
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"normalize", {{"path", "a//b/../c/"}}, "a/c/"},
      {"join", {{"paths", {"a", "b", "../c"}}}, "a/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"extname", {{"path", "a.tar.gz"}}, ".gz"},
      {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, "b.txt"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
      {"resolve", {{"paths", {"x", "../y"}}}, "/home/u/work/y"},
      {"resolve_directory", {{"directory", "app-data"}}, "/dat/io.tolva.desktop.duomir"},
      {"resolve_directory", {{"directory", "app-data"}, {"path", "db/../store.sqlite"}},
       "/dat/io.tolva.desktop.duomir/store.sqlite"},
      {"resolve_directory", {{"directory", "home"}, {"path", nullptr}}, "/home/u"},
      {"resolve_directory", {{"directory", "home"}, {"path", ""}}, "/home/u"},
  };
  for (const auto& [command, args, expected] : cases) {
    EXPECT_EQ(f.ok("plugin:path|" + command, args), expected) << command << " " << args;
  }
}

TEST(PathCommands, BadArgumentsNameTheCommandAndTheKey) {
  Fixture f;
  const std::vector<std::tuple<std::string, fw::InvokeBody, std::string>> cases = {
      {"normalize", json::object(), "'path'"},
      {"normalize", json{{"path", 3}}, "'path'"},
      {"normalize", json{{"path", nullptr}}, "'path'"},
      {"dirname", json::array(), "'path'"},
      {"extname", fw::RawBytes{"/a.b"}, "'path'"},
      {"is_absolute", json{{"path", true}}, "'path'"},
      {"basename", json{{"path", "a"}, {"ext", 5}}, "'ext'"},
      {"join", json{{"paths", "a/b"}}, "'paths'"},
      {"join", json{{"paths", {"a", 1}}}, "'paths'"},
      {"resolve", json::object(), "'paths'"},
      {"resolve_directory", json::object(), "'directory'"},
      {"resolve_directory", json{{"directory", 1}}, "'directory'"},
      {"resolve_directory", json{{"directory", "home"}, {"path", 1}}, "'path'"},
      {"resolve_directory", json{{"directory", "nowhere"}}, "unknown directory 'nowhere'"},
      {"resolve_directory", json{{"directory", "runtime"}}, "XDG_RUNTIME_DIR"},
  };
  for (const auto& [command, args, mentioned] : cases) {
    const std::string key = "plugin:path|" + command;
    const std::string error = error_of(f.call(key, args));
    EXPECT_TRUE(error.starts_with(key + ": ")) << error;
    EXPECT_NE(error.find(mentioned), std::string::npos) << key << ": " << error;
  }
}

TEST(PathCommands, OtherCommandsOfTheGroupAreNotAnswered) {
  Fixture f;
  for (const char* command : {"plugin:path|relative", "plugin:path|sep", "plugin:path|"}) {
    EXPECT_EQ(f.call(command, json{{"path", "a"}}).body, "unhandled") << command;
  }
}

TEST(PathCommands, WithoutAFixedEnvironmentTheProcessOneIsUsed) {
  fakes::FakeApp app{manifest::build_app_context({})};
  fw::EventHub events;
  fw::CoreCommands core(app, events);
  auto answer = std::make_shared<json>();
  fw::Invoke invoke{"plugin:path|resolve", &app, nullptr, json{{"paths", json::array()}},
                    fw::Reply([answer](bool, std::string body) { *answer = json::parse(body); })};
  ASSERT_TRUE(core.handle(invoke));
  EXPECT_EQ(*answer, paths::process_environment("").current_directory);
  EXPECT_TRUE(paths::is_absolute(answer->get<std::string>())) << *answer;
}

// ---- windows ----

fw::MonitorInfo monitor(std::optional<std::string> name, fw::LogicalRect geometry, double scale, bool primary,
                        std::optional<fw::LogicalRect> work_area = std::nullopt) {
  return {std::move(name), geometry, work_area.value_or(geometry), scale, primary};
}

TEST(WindowCommands, QueriesAnswerForTheCallingOrTheNamedWindow) {
  Fixture f;
  f.main_window->reported.scale_factor = 2;
  f.main_window->reported.inner = {10, 20, 800, 600};
  f.main_window->reported.outer = {5, 0, 810, 630};
  f.main_window->reported.theme = fw::Theme::kDark;
  f.main_window->settings.maximized = true;
  f.battle->reported.scale_factor = 1;
  f.battle->reported.inner = {100, 200, 300, 400};
  f.battle->reported.outer = {98, 170, 304, 432};
  f.battle->reported.theme = fw::Theme::kLight;

  const json battle = {{"label", "tolva-battle-1"}};
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"title", json::object(), "Orvessa"},
      {"title", battle, "Battle"},
      {"title", {{"label", nullptr}}, "Orvessa"},
      {"scale_factor", json::object(), 2.0},
      {"scale_factor", battle, 1.0},
      {"inner_position", json::object(), {{"x", 20}, {"y", 40}}},
      {"outer_position", json::object(), {{"x", 10}, {"y", 0}}},
      {"inner_size", json::object(), {{"width", 1600}, {"height", 1200}}},
      {"outer_size", json::object(), {{"width", 1620}, {"height", 1260}}},
      {"inner_position", battle, {{"x", 100}, {"y", 200}}},
      {"outer_position", battle, {{"x", 98}, {"y", 170}}},
      {"inner_size", battle, {{"width", 300}, {"height", 400}}},
      {"outer_size", battle, {{"width", 304}, {"height", 432}}},
      {"theme", json::object(), "dark"},
      {"theme", battle, "light"},
      {"is_maximized", json::object(), true},
      {"is_maximized", battle, false},
      {"get_all_windows", json::object(), {"main", "tolva-battle-1"}},
  };
  for (const auto& [command, args, expected] : cases) {
    EXPECT_EQ(f.ok("plugin:window|" + command, args), expected) << command << " " << args;
  }
  f.battle->reported.theme.reset();
  EXPECT_EQ(f.ok("plugin:window|theme", battle), nullptr);
}

TEST(WindowCommands, FractionalScalesRoundToTheNearestPixel) {
  struct Case {
    double scale;
    fw::LogicalRect inner;
    json position;
    json size;
  };
  const std::vector<Case> cases = {
      {1.5, {1, 3, 3, 5}, {{"x", 2}, {"y", 5}}, {{"width", 5}, {"height", 8}}},
      {1.25, {-4, 0, 100, 1}, {{"x", -5}, {"y", 0}}, {{"width", 125}, {"height", 1}}},
      {0, {7, 8, 9, 10}, {{"x", 7}, {"y", 8}}, {{"width", 9}, {"height", 10}}},  // no usable scale: 1
      {2, {0, 0, -3, 4}, {{"x", 0}, {"y", 0}}, {{"width", 0}, {"height", 8}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.main_window->reported.scale_factor = c.scale;
    f.main_window->reported.inner = c.inner;
    EXPECT_EQ(f.ok("plugin:window|inner_position"), c.position) << c.scale;
    EXPECT_EQ(f.ok("plugin:window|inner_size"), c.size) << c.scale;
  }
}

TEST(WindowCommands, EachFlagQueryReportsItsOwnState) {
  // Every query, and how to turn its answer from the default to the other one.
  const std::vector<std::pair<std::string, std::function<void(fakes::FakeWindow&)>>> flags = {
      {"is_fullscreen", [](auto& w) { w.reported.fullscreen = true; }},
      {"is_minimized", [](auto& w) { w.reported.minimized = true; }},
      {"is_maximized", [](auto& w) { w.settings.maximized = true; }},
      {"is_focused", [](auto& w) { w.reported.focused = true; }},
      {"is_decorated", [](auto& w) { w.reported.decorated = false; }},
      {"is_resizable", [](auto& w) { w.reported.resizable = false; }},
      {"is_maximizable", [](auto& w) { w.reported.maximizable = false; }},
      {"is_minimizable", [](auto& w) { w.reported.minimizable = false; }},
      {"is_closable", [](auto& w) { w.reported.closable = false; }},
      {"is_visible", [](auto& w) { w.settings.visible = false; }},
      {"is_enabled", [](auto& w) { w.reported.enabled = false; }},
      {"is_always_on_top", [](auto& w) { w.reported.always_on_top = true; }},
  };
  Fixture plain;
  std::map<std::string, bool> defaults;
  for (const auto& [query, change] : flags) defaults[query] = plain.ok("plugin:window|" + query).get<bool>();

  for (const auto& [changed, change] : flags) {
    Fixture f;
    change(*f.main_window);
    for (const auto& [query, unused] : flags) {
      const json answer = f.ok("plugin:window|" + query);
      ASSERT_TRUE(answer.is_boolean()) << query << ": " << answer;
      EXPECT_EQ(answer.get<bool>(), query == changed ? !defaults[query] : defaults[query])
          << query << " after changing " << changed;
    }
    // The other window is not the one asked about by default.
    EXPECT_EQ(f.ok("plugin:window|" + changed, {{"label", "tolva-battle-1"}}).get<bool>(), defaults[changed]) << changed;
  }
}

TEST(WindowCommands, WrongWindowsAreRefusedByName) {
  Fixture f;
  struct Case {
    std::string command;
    json args;
    bool from_no_window;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {"title", {{"label", "nope"}}, false, "no window labelled 'nope'"},
      {"is_visible", {{"label", "nope"}}, false, "'nope'"},
      {"current_monitor", {{"label", "nope"}}, false, "'nope'"},
      {"inner_size", {{"label", 5}}, false, "'label'"},
      {"title", json::object(), true, "no window"},
      {"internal_toggle_maximize", json::object(), true, "no window"},
      {"activity_name", json::object(), false, "not available on this platform"},
      {"scene_identifier", json::object(), false, "not available on this platform"},
      {"monitor_from_point", {{"x", 1}}, false, "'y'"},
      {"monitor_from_point", {{"x", "1"}, {"y", 1}}, false, "'x'"},
  };
  for (const auto& c : cases) {
    const std::string key = "plugin:window|" + c.command;
    const std::string error = error_of(f.call(key, c.args, nullptr, c.from_no_window));
    EXPECT_TRUE(error.starts_with(key + ": ")) << error;
    EXPECT_NE(error.find(c.mentioned), std::string::npos) << key << ": " << error;
  }
  // A named window answers even when the call came from none.
  const Answer named = f.call("plugin:window|title", json{{"label", "main"}}, nullptr, true);
  EXPECT_TRUE(named.ok);
  EXPECT_EQ(named.body, "Orvessa");
}

TEST(WindowCommands, CommandsOutsideTheQueriesAreNotAnswered) {
  Fixture f;
  for (const char* command : {"plugin:window|close", "plugin:window|set_title", "plugin:window|maximize",
                              "plugin:window|toggle_maximize", "plugin:window|"}) {
    EXPECT_EQ(f.call(command).body, "unhandled") << command;
  }
  EXPECT_FALSE(f.main_window->settings.maximized);
}

TEST(WindowCommands, MonitorsInPhysicalPixels) {
  Fixture f;
  f.app.display_monitors = {monitor("DP-1", {0, 0, 1920, 1080}, 1, false, fw::LogicalRect{0, 32, 1920, 1048}),
                            monitor(std::nullopt, {1920, 0, 1280, 800}, 2, true)};
  const json first = {{"name", "DP-1"},
                      {"size", {{"width", 1920}, {"height", 1080}}},
                      {"position", {{"x", 0}, {"y", 0}}},
                      {"scale_factor", 1.0},
                      {"work_area", {{"position", {{"x", 0}, {"y", 32}}}, {"size", {{"width", 1920}, {"height", 1048}}}}}};
  const json second = {{"name", nullptr},
                       {"size", {{"width", 2560}, {"height", 1600}}},
                       {"position", {{"x", 3840}, {"y", 0}}},
                       {"scale_factor", 2.0},
                       {"work_area", {{"position", {{"x", 3840}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1600}}}}}};
  EXPECT_EQ(f.ok("plugin:window|available_monitors"), json::array({first, second}));
  EXPECT_EQ(f.ok("plugin:window|primary_monitor"), second);

  f.main_window->monitor = f.app.display_monitors[0];
  EXPECT_EQ(f.ok("plugin:window|current_monitor"), first);
  EXPECT_EQ(f.ok("plugin:window|current_monitor", {{"label", "tolva-battle-1"}}), nullptr);

  f.app.display_monitors[1].primary = false;
  EXPECT_EQ(f.ok("plugin:window|primary_monitor"), nullptr);
  f.app.display_monitors.clear();
  EXPECT_EQ(f.ok("plugin:window|available_monitors"), json::array());
  EXPECT_EQ(f.ok("plugin:window|primary_monitor"), nullptr);
}

TEST(WindowCommands, MonitorFromPoint) {
  Fixture f;
  f.app.display_monitors = {monitor("left", {0, 0, 1920, 1080}, 1, true),
                            monitor("right", {1920, 0, 1280, 800}, 1, false),
                            monitor("sharp", {0, 2000, 1280, 800}, 2, false)};
  const std::vector<std::tuple<double, double, json>> cases = {
      {0, 0, "left"},          {1919.5, 1079, "left"}, {1920, 0, "right"},  {3199, 799, "right"},
      {3200, 0, nullptr},      {2000, 800, nullptr},   {-1, 0, nullptr},    {0, -0.5, nullptr},
      {0, 4000, "sharp"},      {2559, 5599, "sharp"},  {2560, 4000, nullptr}, {0, 5600, nullptr},
      {0, 2000, nullptr},  // the sharp monitor's logical corner is not its physical one
  };
  for (const auto& [x, y, expected] : cases) {
    const json found = f.ok("plugin:window|monitor_from_point", {{"x", x}, {"y", y}});
    EXPECT_EQ(found.is_null() ? json(nullptr) : found["name"], expected) << x << "," << y;
  }
}

TEST(WindowCommands, CursorPositionInThePixelsOfItsMonitor) {
  struct Case {
    std::optional<fw::LogicalPoint> pointer;
    json expected;  // null: refused
  };
  const std::vector<Case> cases = {
      {fw::LogicalPoint{100, 50}, {{"x", 100}, {"y", 50}}},
      {fw::LogicalPoint{2000, 30}, {{"x", 4000}, {"y", 60}}},  // on the monitor of scale 2
      {fw::LogicalPoint{-10, -20}, {{"x", -10}, {"y", -20}}},  // on none: scale 1
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.app.display_monitors = {monitor("a", {0, 0, 1920, 1080}, 1, true), monitor("b", {1920, 0, 1280, 800}, 2, false)};
    f.app.pointer = c.pointer;
    const Answer answer = f.call("plugin:window|cursor_position");
    if (c.expected.is_null()) {
      EXPECT_NE(error_of(answer).find("unknown"), std::string::npos) << answer.body;
    } else {
      EXPECT_TRUE(answer.ok) << answer.body;
      EXPECT_EQ(answer.body, c.expected);
    }
  }
}

TEST(WindowCommands, InternalToggleMaximizeTogglesTheCallingWindowOnly) {
  Fixture f;
  EXPECT_EQ(f.ok("plugin:window|is_maximized"), false);
  EXPECT_EQ(f.ok("plugin:window|internal_toggle_maximize"), nullptr);
  EXPECT_EQ(f.ok("plugin:window|is_maximized"), true);
  // A label does not redirect it to another window.
  EXPECT_EQ(f.ok("plugin:window|internal_toggle_maximize", {{"label", "tolva-battle-1"}}), nullptr);
  EXPECT_EQ(f.ok("plugin:window|is_maximized"), false);
  EXPECT_FALSE(f.battle->settings.maximized);
  // From the other window, that window.
  EXPECT_TRUE(f.call("plugin:window|internal_toggle_maximize", json::object(), f.battle).ok);
  EXPECT_TRUE(f.battle->settings.maximized);
  EXPECT_FALSE(f.main_window->settings.maximized);

  f.main_window->fail_toggle_maximize = true;
  const std::string error = error_of(f.call("plugin:window|internal_toggle_maximize"));
  EXPECT_NE(error.find("the window is gone"), std::string::npos) << error;
}

// ---- web views ----

TEST(WebviewCommands, ListsWebViewsWithTheirWindows) {
  Fixture f;
  EXPECT_EQ(f.ok("plugin:webview|get_all_webviews"),
            json::parse(R"([{"label":"main","window_label":"main"},
                            {"label":"tolva-battle-1","window_label":"tolva-battle-1"}])"));
}

TEST(WebviewCommands, PositionAndSizeInPhysicalPixelsOfTheirWindow) {
  Fixture f;
  f.main_window->reported.scale_factor = 2;
  f.main_window->view.area = {3, 4, 100, 50};
  f.battle->reported.scale_factor = 1;
  f.battle->view.area = {0, 0, 640, 480};
  const json battle = {{"label", "tolva-battle-1"}};
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"webview_position", json::object(), {{"x", 6}, {"y", 8}}},
      {"webview_size", json::object(), {{"width", 200}, {"height", 100}}},
      {"webview_position", battle, {{"x", 0}, {"y", 0}}},
      {"webview_size", battle, {{"width", 640}, {"height", 480}}},
  };
  for (const auto& [command, args, expected] : cases) {
    EXPECT_EQ(f.ok("plugin:webview|" + command, args), expected) << command << " " << args;
  }
  for (const auto& [args, mentioned] : std::vector<std::pair<json, std::string>>{
           {{{"label", "gone"}}, "no web view labelled 'gone'"}, {{{"label", 1}}, "'label'"}}) {
    const std::string error = error_of(f.call("plugin:webview|webview_size", args));
    EXPECT_TRUE(error.starts_with("plugin:webview|webview_size: ")) << error;
    EXPECT_NE(error.find(mentioned), std::string::npos) << error;
  }
  EXPECT_NE(error_of(f.call("plugin:webview|webview_position", json::object(), nullptr, true)).find("no web view"),
            std::string::npos);
}

TEST(WebviewCommands, DevtoolsToggleInTheCallingWebView) {
  Fixture f;
  EXPECT_EQ(f.ok("plugin:webview|internal_toggle_devtools"), nullptr);
  EXPECT_TRUE(f.main_window->view.devtools_open);
  EXPECT_FALSE(f.battle->view.devtools_open);
  EXPECT_EQ(f.ok("plugin:webview|internal_toggle_devtools", {{"label", "tolva-battle-1"}}), nullptr);
  EXPECT_FALSE(f.main_window->view.devtools_open);
  EXPECT_FALSE(f.battle->view.devtools_open);
  EXPECT_FALSE(f.call("plugin:webview|internal_toggle_devtools", json::object(), nullptr, true).ok);
}

TEST(WebviewCommands, CommandsOutsideTheQueriesAreNotAnswered) {
  Fixture f;
  for (const char* command : {"plugin:webview|webview_close", "plugin:webview|set_webview_size",
                              "plugin:webview|print", "plugin:webview|create_webview"}) {
    EXPECT_EQ(f.call(command).body, "unhandled") << command;
  }
}

}  // namespace
