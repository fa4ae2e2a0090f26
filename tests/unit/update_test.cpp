#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/base64_reference.hpp"
#include "support/stand_ins.hpp"
#include "update.hpp"
#include "update_rules.hpp"

namespace {

using namespace tolva;
using nlohmann::json;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// --- Names -----------------------------------------------------------------------

struct NameCase {
  std::string filename;
  std::string expected;  // the cleaned name, or the error
  bool supported = false;
};

TEST(InstallerName, KeepsTheLastPartsSafeCharactersAndItsCase) {
  const NameCase cases[] = {
      {"C:\\Users\\me\\Downloads\\Tolva Setup (2).EXE", "TolvaSetup2.EXE", true},
      {"../../etc/tolva.deb", "tolva.deb", true},
      {"a/b\\c.msi", "c.msi", true},
      {"..tolva.AppImage..", "tolva.AppImage", true},
      {"t\xC3\xB6lva_1-2.deb", "tlva_1-2.deb", true},
      {std::string(124, 'a') + ".deb", std::string(124, 'a') + ".deb", true},
      {"tolva.tar.gz", "tolva.tar.gz", false},
      {"tolva.zip", "tolva.zip", false},
      {"...exe", "exe", false},
      {"\xC3\xB6.deb", "deb", false},
      {"tolva.deb.txt", "tolva.deb.txt", false},
      {std::string(125, 'a') + ".deb", "bad installer name"},
      {"", "bad installer name"},
      {"downloads/", "bad installer name"},
      {"downloads\\", "bad installer name"},
      {"...", "bad installer name"},
      {"( )", "bad installer name"},
  };
  for (const auto& c : cases) {
    const auto name = shell::sanitize_installer_name(c.filename);
    EXPECT_EQ(name ? *name : name.error(), c.expected) << c.filename;
    if (name) {
      EXPECT_EQ(shell::is_supported_installer(*name), c.supported) << c.filename;
    }
  }
}

// --- Base64 ------------------------------------------------------------------------

struct Base64Case {
  std::string data;
  std::optional<Bytes> expected;  // nothing: "bad base64"
};

Expected<Bytes, std::string> decode(std::string_view data) {
  Bytes bytes;
  auto decoded = shell::decode_chunk_base64(data, bytes);
  if (!decoded) return unexpected(decoded.error());
  return bytes;
}

TEST(ChunkBase64, IsLenientAboutEverythingButForeignBytes) {
  const Base64Case cases[] = {
      {"QQ", Bytes{0x41}},
      {"QQ==", Bytes{0x41}},
      {"Q Q", Bytes{0x41}},
      {"\tQ\r\nQ= =", Bytes{0x41}},
      {"QQ=!@#$%^&*\x80\xff-_", Bytes{0x41}},
      {"QR", Bytes{0x41}},  // leftover bits dropped whatever their value
      {"Q", Bytes{}},
      {"", Bytes{}},
      {"=QUJD", Bytes{}},
      {"QUJD", Bytes{'A', 'B', 'C'}},
      {"QUJDRA", Bytes{'A', 'B', 'C', 'D'}},
      {"QUJDREU", Bytes{'A', 'B', 'C', 'D', 'E'}},
      {"QU JD RE U=", Bytes{'A', 'B', 'C', 'D', 'E'}},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"QQ-", std::nullopt},
      {"QQ_", std::nullopt},
      {"QUJD\x0bQQ", std::nullopt},
      {std::string("QU\0JD", 5), std::nullopt},
      {"QUJD\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto bytes = decode(c.data);
    if (c.expected) {
      ASSERT_TRUE(bytes.has_value()) << c.data;
      EXPECT_EQ(*bytes, *c.expected) << c.data;
    } else {
      EXPECT_EQ(bytes ? std::string("decoded") : bytes.error(), "bad base64") << c.data;
    }
  }
}

std::string encode_base64(const Bytes& bytes, std::size_t line_length) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t group = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    const std::size_t symbols = std::min<std::size_t>(4, (bytes.size() - i) * 4 / 3 + 1);
    for (std::size_t s = 0; s < 4; ++s) {
      text += s < symbols ? kAlphabet[(group >> (18 - 6 * s)) & 63] : '=';
      if (line_length != 0 && text.size() % (line_length + 1) == line_length) text += '\n';
    }
  }
  return text;
}

TEST(ChunkBase64, DecodesWhatAStandardEncoderWrote) {
  std::mt19937 random(7);
  for (const std::size_t size : {1U, 2U, 3U, 4U, 5U, 100U, 65537U}) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    for (const std::size_t line : {0U, 76U, 7U}) {
      const auto decoded = decode(encode_base64(bytes, line));
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, bytes) << size << " bytes, lines of " << line;
    }
  }
}

using tolva::test_support::reference_decode_base64;

TEST(ChunkBase64, AgreesWithTheRulesOnRandomText) {
  std::mt19937 random(11);
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string others = " \t\n\r=-_.\x80\xff\x00!";
  for (int round = 0; round < 2000; ++round) {
    const std::size_t length = random() % 200;
    // Mostly long runs of symbols, so that whole blocks of sixteen occur,
    // with now and then one of the other bytes.
    const unsigned rarity = 1 + random() % 60;
    std::string data;
    for (std::size_t i = 0; i < length; ++i) {
      data += random() % rarity == 0 ? others[random() % others.size()] : symbols[random() % symbols.size()];
    }
    const auto expected = reference_decode_base64(data);
    const auto got = decode(data);
    ASSERT_EQ(got.has_value(), expected.has_value()) << data;
    if (got) {
      ASSERT_EQ(*got, *expected) << data;
    }
  }
}

// --- Progress ----------------------------------------------------------------------

TEST(UpdatePercent, RoundsHalvesUpAndStopsAtOneHundred) {
  const std::tuple<uint64_t, uint64_t, int32_t> cases[] = {
      {0, 0, -1},  {65536, 0, -1}, {1, 3, 33},     {2, 3, 67},     {0, 3, 0},   {3, 3, 100},
      {5, 3, 100}, {1, 200, 1},    {199, 200, 100}, {1, 1000, 0},  {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& [received, total, percent] : cases) {
    EXPECT_EQ(shell::update_percent(received, total), percent) << received << "/" << total;
  }
}

TEST(UpdatePercent, ThePayloadCarriesTheThreeFigures) {
  EXPECT_EQ(shell::progress_payload({65536, 0, -1}), json({{"received", 65536}, {"total", 0}, {"percent", -1}}));
}

// --- Commands ------------------------------------------------------------------------

struct Started {
  std::string program;
  std::vector<std::string> args;
};

struct UpdateFixture : testing::Test {
  fakes::Harness harness;
  fakes::FakeApp& app = harness.app;
  std::shared_ptr<shell::UpdateSlot> slot = std::make_shared<shell::UpdateSlot>();
  std::string temp;
  shell::CommandEnvironment env = shell::system_command_environment();
  std::vector<Started> started;
  std::optional<std::string> spawn_error;
  int exits_scheduled = 0;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolva-update-test.XXXXXX").string();
    temp = ::mkdtemp(pattern.data());
    app.state().manage(slot);
    env.update_files.temp_directory = [this] { return temp; };
    env.processes.spawn_quiet = [this](const std::string& program, const std::vector<std::string>& args)
        -> Expected<void, std::string> {
      if (spawn_error) return unexpected(*spawn_error);
      started.push_back({program, args});
      return {};
    };
    env.exit_after_installer = [this](fw::App& exiting) {
      EXPECT_EQ(&exiting, &app);
      ++exits_scheduled;
    };
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  }

  std::string folder() const { return temp + "/tolva-update"; }

  std::string run(shell::CommandBody body, const char* command, json args = json::object()) {
    return fakes::run_command(harness, command, std::move(args), [&](shell::HostCall& call) { body(call, env); });
  }
  std::string begin(const std::string& filename, json total = nullptr) {
    return run(shell::update_begin, "tolva_update_begin", {{"filename", filename}, {"total", total}});
  }
  std::string chunk(const std::string& data) {
    return run(shell::update_chunk, "tolva_update_chunk", {{"data", data}});
  }
  std::string install() { return run(shell::update_install, "tolva_update_install"); }

  std::string contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<json> progress() const {
    std::vector<json> payloads;
    for (const auto& e : app.emitted) {
      EXPECT_EQ(e.event, "tolva://update-progress");
      EXPECT_EQ(e.target, std::nullopt) << "sent to every listener";
      payloads.push_back(e.payload);
    }
    return payloads;
  }
};

TEST_F(UpdateFixture, StreamsADebIntoThePrivateFolderAndStartsItWithXdgOpen) {
  const std::string path = folder() + "/tolva_1.2.deb";
  EXPECT_EQ(begin("downloads/tolva_1.2.deb", 6), "ok " + json(path).dump());
  struct stat info {};
  ASSERT_EQ(::lstat(folder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  EXPECT_EQ(contents(path), "");

  EXPECT_EQ(chunk("QUJD"), "ok 3");
  EXPECT_EQ(chunk("Q"), "ok 3") << "nothing appended, the figure unchanged";
  EXPECT_EQ(chunk("REVG\n"), "ok 6");
  EXPECT_EQ(contents(path), "ABCDEF");
  EXPECT_EQ(progress(), (std::vector<json>{{{"received", 3}, {"total", 6}, {"percent", 50}},
                                           {{"received", 3}, {"total", 6}, {"percent", 50}},
                                           {{"received", 6}, {"total", 6}, {"percent", 100}}}));

  EXPECT_EQ(exits_scheduled, 0);
  EXPECT_EQ(install(), "ok " + json(path).dump());
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].program, "xdg-open");
  EXPECT_EQ(started[0].args, std::vector<std::string>{path});
  EXPECT_EQ(exits_scheduled, 1);
  EXPECT_EQ(install(), "ok " + json(path).dump()) << "the download stays for a retry";
}

TEST_F(UpdateFixture, EachKindStartsItsOwnWay) {
  for (const char* name : {"Setup.EXE", "setup.msi"}) {
    ASSERT_TRUE(begin(name).starts_with("ok")) << name;
    ASSERT_EQ(chunk("QQ"), "ok 1");
    ASSERT_TRUE(install().starts_with("ok")) << name;
    const std::string path = folder() + "/" + name;
    EXPECT_EQ(started.back().program, "cmd");
    EXPECT_EQ(started.back().args, (std::vector<std::string>{"/C", "start", "", path, "/S", "/UPDATE", "/R"}));
  }
  ASSERT_TRUE(begin("Tolva.AppImage").starts_with("ok"));
  ASSERT_EQ(chunk("QQ"), "ok 1");
  const std::string image = folder() + "/Tolva.AppImage";
  struct stat info {};
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0100, 0U) << "a download is not runnable until it is installed";
  ASSERT_TRUE(install().starts_with("ok"));
  EXPECT_EQ(started.back().program, image);
  EXPECT_TRUE(started.back().args.empty());
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U) << "runnable by its owner only";
  EXPECT_EQ(exits_scheduled, 3);
}

TEST_F(UpdateFixture, FailuresComeInTheirOrderAndChangeNothing) {
  EXPECT_EQ(chunk("QQ-"), "bad base64") << "before the slot is looked at";
  EXPECT_EQ(chunk("QQ"), "no download in progress");
  EXPECT_EQ(install(), "no download in progress");
  EXPECT_EQ(begin("tolva.zip"), "unsupported installer kind");
  EXPECT_EQ(begin("tolva/"), "bad installer name");
  EXPECT_FALSE(fs::exists(folder())) << "nothing made for a refused name";
  EXPECT_EQ(run(shell::update_begin, "tolva_update_begin", {{"filename", "a.deb"}, {"total", -1}}),
            "invalid args `total` for command `tolva_update_begin`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(run(shell::update_chunk, "tolva_update_chunk"),
            "invalid args `data` for command `tolva_update_chunk`: command tolva_update_chunk missing required key data");

  ASSERT_TRUE(begin("a.deb", 2).starts_with("ok"));
  EXPECT_EQ(install(), "incomplete download") << "an empty file";
  EXPECT_EQ(chunk("QQ"), "ok 1");
  EXPECT_EQ(chunk("QUJ-"), "bad base64");
  EXPECT_EQ(contents(folder() + "/a.deb"), "A") << "a bad chunk appends nothing";
  EXPECT_EQ(install(), "size mismatch");
  EXPECT_EQ(chunk("QQ"), "ok 2");
  std::ofstream(folder() + "/a.deb", std::ios::app) << "x";
  EXPECT_EQ(install(), "incomplete download") << "grown behind the shell's back";
  fs::resize_file(folder() + "/a.deb", 1);
  EXPECT_EQ(install(), "incomplete download") << "cut short";
  fs::remove(folder() + "/a.deb");
  EXPECT_EQ(install(), "incomplete download") << "deleted";
  EXPECT_EQ(chunk("QQ"), "No such file or directory") << "a chunk never creates the file";
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(exits_scheduled, 0);
  EXPECT_EQ(app.emitted.size(), 2U) << "progress only for appended chunks";
}

TEST_F(UpdateFixture, AnInstallerThatCannotStartIsReportedAndTheAppStays) {
  ASSERT_TRUE(begin("a.deb").starts_with("ok"));
  ASSERT_EQ(chunk("QQ"), "ok 1");
  spawn_error = "No such file or directory";
  EXPECT_EQ(install(), "Failed to start installer: No such file or directory");
  EXPECT_EQ(exits_scheduled, 0);
}

TEST_F(UpdateFixture, ANewBeginReplacesTheDownload) {
  ASSERT_TRUE(begin("a.deb").starts_with("ok"));
  ASSERT_EQ(chunk("QUJD"), "ok 3");
  ASSERT_TRUE(begin("b.deb").starts_with("ok"));
  EXPECT_EQ(chunk("QQ"), "ok 1") << "received starts again";
  EXPECT_EQ(contents(folder() + "/a.deb"), "ABC") << "the first file stays";
  ASSERT_TRUE(begin("b.deb").starts_with("ok"));
  EXPECT_EQ(contents(folder() + "/b.deb"), "") << "the same name is emptied";
}

TEST_F(UpdateFixture, APoisonedSlotRefusesEveryCommand) {
  ASSERT_TRUE(begin("a.deb").starts_with("ok"));
  EXPECT_THROW(
      {
        shell::HeldSlot held(*slot);
        throw std::runtime_error("failed while holding the lock");
      },
      std::runtime_error);
  EXPECT_EQ(begin("b.deb"), "state poisoned");
  EXPECT_EQ(chunk("QQ"), "state poisoned");
  EXPECT_EQ(chunk("Q-"), "bad base64");
  EXPECT_EQ(install(), "state poisoned");
}

TEST_F(UpdateFixture, AChunkThatCannotBeWrittenWholeIsNotCounted) {
  ASSERT_TRUE(begin("a.deb").starts_with("ok"));
  ASSERT_EQ(chunk("QUJD"), "ok 3");
  // The disk fills up half-way through the next chunk.
  env.update_files.append = [](const std::string& path, std::span<const unsigned char> bytes)
      -> Expected<void, std::string> {
    (void)os::append_to_file(path, bytes.data(), bytes.size() / 2);
    return unexpected(std::string("No space left on device"));
  };
  EXPECT_EQ(chunk("REVGRw"), "No space left on device");
  EXPECT_EQ(contents(folder() + "/a.deb"), "ABCDE");
  EXPECT_EQ(app.emitted.size(), 1U);
  env.update_files = shell::system_update_files();
  env.update_files.temp_directory = [this] { return temp; };
  EXPECT_EQ(install(), "incomplete download");
}

TEST_F(UpdateFixture, AFullDiskFailsTheChunk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string disk = temp + "/disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  env.update_files.temp_directory = [disk] { return disk; };
  ASSERT_TRUE(begin("a.deb").starts_with("ok"));
  const std::string big = encode_base64(Bytes(200 * 1024, 'x'), 0);
  EXPECT_EQ(chunk(big), "No space left on device");
  const auto written = fs::file_size(disk + "/tolva-update/a.deb");
  EXPECT_GT(written, 0U) << "some bytes made it to the disk";
  EXPECT_EQ(install(), "incomplete download");
  EXPECT_TRUE(started.empty());
  ::umount2(disk.c_str(), MNT_DETACH);
}

// A download streamed in chunks onto a small file system until it is full,
// as the page streams it: what each answer and event says was received is
// what is on the disk, the chunk that meets the full disk and every later
// one fail and count nothing, and the install refuses what is there.
struct FullDiskCase {
  const char* name;
  std::size_t chunk_bytes;  // 56 KiB of room: 6000 does not divide it, 4096 does
  std::uint64_t total;
  bool part_of_a_chunk_stays;
  const char* install_answer;
};

class FullDiskStream : public UpdateFixture, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskStream, CountsOnlyWhatWasWritten) {
  const FullDiskCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string disk = temp + "/disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  env.update_files.temp_directory = [disk] { return disk; };
  const std::string path = disk + "/tolva-update/a.deb";
  const std::string filler = disk + "/filler";
  std::ofstream(filler) << std::string(8192, 'f');
  ASSERT_TRUE(begin("a.deb", c.total).starts_with("ok"));

  const std::string data = encode_base64(Bytes(c.chunk_bytes, 'x'), 76);
  std::uint64_t received = 0;
  std::string failure;
  for (int i = 0; i < 64 && failure.empty(); ++i) {
    const std::string answer = chunk(data);
    if (answer.starts_with("ok ")) {
      received += c.chunk_bytes;
      ASSERT_EQ(answer, "ok " + std::to_string(received));
      ASSERT_EQ(fs::file_size(path), received);
    } else {
      failure = answer;
    }
  }
  ASSERT_EQ(failure, "No space left on device");
  const auto on_disk = fs::file_size(path);
  EXPECT_EQ(on_disk > received, c.part_of_a_chunk_stays) << on_disk << " bytes on the disk";
  EXPECT_EQ(chunk(data), failure) << "still full";
  EXPECT_EQ(chunk("QQ"), failure);
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().back()["received"], received) << "no event for a chunk that failed";
  EXPECT_EQ(app.emitted.size(), received / c.chunk_bytes);

  EXPECT_EQ(install(), c.install_answer);
  EXPECT_TRUE(started.empty());

  // Room again: the next chunk counts on from what the earlier ones
  // wrote, and the file stays out of step by the bytes of the failed chunk.
  fs::remove(filler);
  EXPECT_EQ(chunk("QUJD"), "ok " + std::to_string(received + 3));
  EXPECT_EQ(fs::file_size(path), on_disk + 3);
  EXPECT_EQ(install(), c.install_answer);
  EXPECT_TRUE(started.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Update, FullDiskStream,
    testing::Values(FullDiskCase{"CutInsideAChunk", 6000, 0, true, "incomplete download"},
                    FullDiskCase{"FullAtAChunkBoundary", 4096, 1 << 20, false, "size mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The download folder ----------------------------------------------------------

TEST_F(UpdateFixture, AFolderSomeoneElseCouldTouchIsRefused) {
  fs::create_directory(temp + "/elsewhere");
  fs::create_directory_symlink(temp + "/elsewhere", folder());
  EXPECT_EQ(begin("a.deb"), "the folder " + folder() + " is a symbolic link");
  fs::remove(folder());
  fs::create_directory(folder());
  ::chmod(folder().c_str(), 0755);
  EXPECT_EQ(begin("a.deb"), "the folder " + folder() + " is open to other users");
  EXPECT_FALSE(fs::exists(folder() + "/a.deb"));
  if (::geteuid() == 0) {
    ::chmod(folder().c_str(), 0700);
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(begin("a.deb"), "the folder " + folder() + " belongs to another user");
  }
  fs::remove_all(folder());
  std::ofstream(folder()) << "a file";
  EXPECT_EQ(begin("a.deb"), "the folder " + folder() + " is not a folder");
}

TEST_F(UpdateFixture, FilesAreNeverOpenedThroughASymbolicLink) {
  ASSERT_TRUE(begin("a.deb").starts_with("ok"));
  const std::string target = temp + "/target";
  std::ofstream(target) << "keep";
  fs::remove(folder() + "/a.deb");
  fs::create_symlink(target, folder() + "/a.deb");
  EXPECT_EQ(chunk("QQ"), "Too many levels of symbolic links");
  EXPECT_EQ(begin("a.deb"), "Too many levels of symbolic links");
  EXPECT_EQ(contents(target), "keep");
}

// --- Stand-in programs --------------------------------------------------------------

TEST(InstallerStart, RunsTheProgramsWithTheirCommandLines) {
  fakes::StandIns programs;
  programs.add("xdg-open", "log xdg-open \"$@\"; log out $(/usr/bin/readlink /proc/$$/fd/1)");
  programs.add("cmd", "log cmd \"$@\"");
  fakes::Harness harness;
  harness.app.state().manage(std::make_shared<shell::UpdateSlot>());
  auto env = shell::system_command_environment();
  env.update_files.temp_directory = [&] { return programs.dir(); };
  int exits = 0;
  env.exit_after_installer = [&](fw::App&) { ++exits; };
  const auto run = [&](shell::CommandBody body, const char* command, json args) {
    return fakes::run_command(harness, command, std::move(args), [&](shell::HostCall& call) { body(call, env); });
  };
  const std::string folder = programs.dir() + "/tolva-update";
  // The AppImage is a script that logs that it ran.
  const std::string script = "#!/bin/sh\n/usr/bin/printf 'image ran %s\\n' \"$#\" >>'" + programs.log_path() + "'\n";
  const std::vector<std::pair<std::string, std::string>> installs = {
      {"t.deb", "QQ"}, {"t.MSI", "QQ"}, {"t.AppImage", encode_base64(Bytes(script.begin(), script.end()), 76)}};
  for (const auto& [name, data] : installs) {
    ASSERT_TRUE(run(shell::update_begin, "tolva_update_begin", {{"filename", name}}).starts_with("ok")) << name;
    ASSERT_TRUE(run(shell::update_chunk, "tolva_update_chunk", {{"data", data}}).starts_with("ok")) << name;
    ASSERT_EQ(run(shell::update_install, "tolva_update_install", json::object()),
              "ok " + json(folder + "/" + name).dump());
  }
  // The installers run at once, each on its own.
  auto lines = programs.wait_for_lines(4);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "cmd [/C] [start] [] [" + folder + "/t.MSI] [/S] [/UPDATE] [/R]",
                       "image ran 0",
                       "out [/dev/null]",
                       "xdg-open [" + folder + "/t.deb]",
                   }));
  EXPECT_EQ(exits, 3);
}

TEST(InstallerStart, ExitsWithCodeZeroThroughTheEventLoopAfterAMoment) {
  fakes::FakeApp app;
  const auto before = std::chrono::steady_clock::now();
  shell::exit_after_installer(app);
  EXPECT_FALSE(app.exit_code.has_value());
  // The exit arrives as work posted to the event loop, which this thread runs.
  EXPECT_TRUE(app.run_posted_until([&] { return app.exit_code.has_value(); }, std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
  EXPECT_EQ(app.exit_code, 0);
}

}  // namespace
