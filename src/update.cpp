#include "update.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "unicode/unicode.hpp"
#include "update_rules.hpp"

namespace tolva::shell {

UpdateFiles system_update_files() {
  return UpdateFiles{
      [] { return os::temp_directory(); },
      [](const std::string& folder) { return os::make_private_folder(folder); },
      [](const std::string& path) { return os::create_empty_file(path); },
      [](const std::string& path, std::span<const unsigned char> bytes) {
        return os::append_to_file(path, bytes.data(), bytes.size());
      },
      [](const std::string& path) { return os::file_size(path); },
      [](const std::string& path) { return os::allow_owner_to_run(path); },
  };
}

void update_begin(HostCall& call, const CommandEnvironment& env) {
  const auto slot = update_slot(call);
  if (!slot) return call.reply.reject(slot.error());
  const auto filename = required_text(call, "filename");
  if (!filename) return call.reply.reject(filename.error());
  const auto total = optional_u64(call, "total");
  if (!total) return call.reply.reject(total.error());

  const auto name = sanitize_installer_name(*filename);
  if (!name) return call.reply.reject(name.error());
  if (!is_supported_installer(*name)) return call.reply.reject("unsupported installer kind");
  const std::string folder = env.update_files.temp_directory() + "/" + kUpdateFolderName;
  if (const auto made = env.update_files.make_private_folder(folder); !made) return call.reply.reject(made.error());
  const std::string path = folder + "/" + *name;
  if (const auto created = env.update_files.create_empty(path); !created) {
    return call.reply.reject(created.error());
  }
  {
    HeldSlot held(**slot);
    if (held.poisoned()) return call.reply.reject("state poisoned");
    held.pending() = PendingDownload{path, total->value_or(0), 0};
  }
  call.reply.resolve(unicode::to_valid_utf8(path));
}

namespace {

// Decodes one chunk and appends it to the pending download under the
// slot's lock; answers the new figures.
Expected<UpdateProgress, std::string> append_chunk(UpdateSlot& slot, std::string_view data,
                                                   const UpdateFiles& files) {
  // Chunks are large and come one after the other on the main thread:
  // each is decoded into the memory the last one used, except that an
  // unusually large one does not keep its memory for the rest of the run.
  constexpr std::size_t kKeptDecodeBuffer = std::size_t{4} << 20;
  static thread_local std::vector<unsigned char> bytes;
  struct Trim {
    ~Trim() {
      if (bytes.capacity() > kKeptDecodeBuffer) std::vector<unsigned char>().swap(bytes);
    }
  } trim;
  if (auto decoded = decode_chunk_base64(data, bytes); !decoded) return unexpected(decoded.error());
  HeldSlot held(slot);
  if (held.poisoned()) return unexpected(std::string("state poisoned"));
  if (!held.pending()) return unexpected(std::string("no download in progress"));
  PendingDownload& download = *held.pending();
  // Bytes that could not all be written are not counted: the file is
  // then longer than `received`, which the install refuses.
  if (auto appended = files.append(download.path, bytes); !appended) return unexpected(appended.error());
  download.received += bytes.size();
  return UpdateProgress{download.received, download.total, update_percent(download.received, download.total)};
}

}  // namespace

void update_chunk(HostCall& call, const CommandEnvironment& env) {
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());
  const auto slot = update_slot(call);
  if (!slot) return call.reply.reject(slot.error());
  const auto data = required_text_view(call, "data");
  if (!data) return call.reply.reject(data.error());

  const auto progress = append_chunk(**slot, *data, env.update_files);
  if (!progress) return call.reply.reject(progress.error());
  // Sent after the lock is released; a page that is gone is no failure.
  (*app)->emit(kUpdateProgressEvent, progress_payload(*progress));
  call.reply.resolve(progress->received);
}

void update_install(HostCall& call, const CommandEnvironment& env) {
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());
  const auto slot = update_slot(call);
  if (!slot) return call.reply.reject(slot.error());

  PendingDownload download;
  {
    HeldSlot held(**slot);
    if (held.poisoned()) return call.reply.reject("state poisoned");
    if (!held.pending()) return call.reply.reject("no download in progress");
    download = *held.pending();
  }
  const auto size = env.update_files.size(download.path);
  if (!size || *size == 0 || *size != download.received) return call.reply.reject("incomplete download");
  if (download.total != 0 && download.total != download.received) return call.reply.reject("size mismatch");

  const InstallerCommand command = installer_command(download.path);
  // A downloaded file has no execute bit, and an AppImage cannot start
  // without it.
  if (command.runs_itself) {
    if (const auto runnable = env.update_files.allow_owner_to_run(download.path); !runnable) {
      return call.reply.reject("Failed to start installer: " + runnable.error());
    }
  }
  if (const auto started = env.processes.spawn_quiet(command.program, command.args); !started) {
    return call.reply.reject("Failed to start installer: " + started.error());
  }
  env.exit_after_installer(**app);
  call.reply.resolve(unicode::to_valid_utf8(download.path));
}

void exit_after_installer(fw::App& app) {
  try {
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      // The exit goes through the event loop; a loop that is already gone
      // cannot take it, and the process ends here instead.
      if (!app.post_to_main([&app] { app.exit(0); })) os::exit_now(0);
    }).detach();
  } catch (const std::system_error&) {
    os::fatal_stop("failed to spawn thread");
  }
}

}  // namespace tolva::shell
