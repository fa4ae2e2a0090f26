// The host's side of one update chunk in process: decoding 1 MiB of
// Base64 text, appending the 768 KiB to the download (open, write, close,
// as every chunk does), both together, and the whole tolva_update_chunk
// command on the in-memory app. Bytes/s is Base64 text per second, the
// figure the engine round trip (update_roundtrip) reports too.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os.hpp"
#include "support/fake_app.hpp"
#include "update.hpp"
#include "update_rules.hpp"

namespace {

using namespace tolva;

constexpr std::size_t kChunkBytes = 786432;               // one chunk of the file
constexpr std::size_t kChunkText = std::size_t{1} << 20;  // its Base64 text
// The download starts again after this many chunks, so that a run writes
// a 64 MiB installer over and over instead of filling the disk.
constexpr int kChunksPerInstaller = 86;

std::string chunk_text(std::size_t line_length) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(kChunkText + kChunkText / 64);
  for (std::size_t i = 0; i < kChunkText; ++i) {
    text += kAlphabet[(i * 7 + i / 3) % 64];
    if (line_length != 0 && (i + 1) % line_length == 0) text += '\n';
  }
  return text;
}

// A folder of its own under the temporary directory, removed at the end.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = os::temp_directory() + "/tolva-update-bench.XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

void BM_DecodeChunk(benchmark::State& state) {
  const std::string text = chunk_text(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> bytes;
  for (auto _ : state) {
    if (!shell::decode_chunk_base64(text, bytes)) state.SkipWithError("bad base64");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeChunk)->Arg(0)->Arg(76);

void BM_AppendChunk(benchmark::State& state) {
  ScratchFolder folder;
  const std::string file = folder.path + "/bench.deb";
  const std::vector<unsigned char> bytes(kChunkBytes, 0x5a);
  int appended = 0;
  for (auto _ : state) {
    if (appended++ % kChunksPerInstaller == 0) (void)os::create_empty_file(file);
    if (!os::append_to_file(file, bytes.data(), bytes.size())) state.SkipWithError("append failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkText));
}
BENCHMARK(BM_AppendChunk);

void BM_DecodeAndAppendChunk(benchmark::State& state) {
  ScratchFolder folder;
  const std::string file = folder.path + "/bench.deb";
  const std::string text = chunk_text(0);
  std::vector<unsigned char> bytes;
  int appended = 0;
  for (auto _ : state) {
    if (appended++ % kChunksPerInstaller == 0) (void)os::create_empty_file(file);
    if (!shell::decode_chunk_base64(text, bytes) || !os::append_to_file(file, bytes.data(), bytes.size())) {
      state.SkipWithError("failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeAndAppendChunk);

// The command itself: argument reading, decode, lock, append, progress.
void BM_UpdateChunkCommand(benchmark::State& state) {
  ScratchFolder folder;
  fakes::FakeApp app;
  app.state().manage(std::make_shared<shell::UpdateSlot>());
  auto env = shell::system_command_environment();
  env.update_files.temp_directory = [&] { return folder.path; };
  const nlohmann::json begin_args = {{"filename", "bench.deb"}};
  const nlohmann::json chunk_args = {{"data", chunk_text(0)}};
  const auto run = [&](shell::CommandBody body, const char* command, const nlohmann::json& args) {
    bool ok = false;
    fw::Invoke call{command, &app, nullptr, args, fw::Reply([&ok](bool done, std::string) { ok = done; }),
                    "tolva://localhost"};
    body(call, env);
    return ok;
  };
  int appended = 0;
  for (auto _ : state) {
    if (appended++ % kChunksPerInstaller == 0) {
      state.PauseTiming();
      if (!run(shell::update_begin, "tolva_update_begin", begin_args)) state.SkipWithError("begin failed");
      app.emitted.clear();
      state.ResumeTiming();
    }
    if (!run(shell::update_chunk, "tolva_update_chunk", chunk_args)) state.SkipWithError("chunk failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkText));
}
BENCHMARK(BM_UpdateChunkCommand);

}  // namespace
