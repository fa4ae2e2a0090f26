#include "dispatch.hpp"

#include <array>
#include <utility>

#include "own_page.hpp"
#include "platform/os.hpp"
#include "signin/commands.hpp"
#include "speech.hpp"
#include "update.hpp"
#include "url/url.hpp"
#include "window_commands.hpp"

namespace tolva::shell {
namespace {

// Answers the page's readiness probe: succeeds only on the own page and
// changes nothing.
void app_ready(HostCall& call, const CommandEnvironment& env) {
  const auto window = calling_window(call);
  if (!window) return call.reply.reject(window.error());
  if (!is_own_page_call(**window, call.origin, env.panel_url)) {
    return call.reply.reject("ready: not the application's own page");
  }
  call.reply.resolve(nullptr);
}

// Shows the calling window and brings it to the front, for the panel only;
// the gate open and gate show names share this body.
void gate(HostCall& call, const CommandEnvironment& env) {
  const auto window = calling_window(call);
  if (!window) return call.reply.reject(window.error());
  if (!is_own_page_call(**window, call.origin, env.panel_url)) {
    return call.reply.reject("gate: not the application's own page");
  }
  if (const auto shown = (*window)->show(); !shown) return call.reply.reject(shown.error().message);
  call.reply.resolve(nullptr);
}

// Starts a second shell process on a page of the panel's host; the new
// process takes the address as its start address.
void open_app_window(HostCall& call, const CommandEnvironment& env) {
  const auto typed = required_text(call, "url");
  if (!typed) return call.reply.reject(typed.error());
  const auto panel = url::parse(env.panel_url);
  if (!panel) return call.reply.reject("tolva_open_app_window: no panel address");
  const auto target = url::parse(*typed);
  if (!target) return call.reply.reject("bad address");
  if (target->scheme() != "https" || !target->has_host() || target->host() != panel->host()) {
    return call.reply.reject("foreign host refused");
  }
  const auto program = env.processes.executable_path();
  if (!program) return call.reply.reject(program.error());
  // The child gets the parser's form of the address, which is what the
  // start-up of the new process compares against the panel's host.
  if (const auto started = env.processes.spawn_detached(*program, {target->href()}); !started) {
    return call.reply.reject(started.error());
  }
  call.reply.resolve(nullptr);
}

// Each command is one row here; a name without a row is reported as not
// handled, so the page hears "not found" rather than a made-up answer.
constexpr std::array kShellCommands = {
    CommandRow{"tolva_app_ready", Answered::kInline, app_ready},
    CommandRow{"tolva_gate_open", Answered::kInline, gate},
    CommandRow{"tolva_gate_show", Answered::kInline, gate},
    CommandRow{"tolva_window_ctl", Answered::kAsync, window_ctl},
    CommandRow{"tolva_open_window", Answered::kAsync, open_window},
    CommandRow{"tolva_open_app_window", Answered::kInline, open_app_window},
    CommandRow{"tolva_signin_state", Answered::kInline, signin_state_command},
    CommandRow{"tolva_signin_mint", Answered::kAsync, signin_mint_command},
    CommandRow{"tolva_signin_share", Answered::kAsync, signin_share_command},
    CommandRow{"tolva_signin_forget", Answered::kAsync, signin_forget_command},
    CommandRow{"tolva_signin_forget_here", Answered::kAsync, signin_forget_here_command},
    CommandRow{"tts_stop", Answered::kInline, tts_stop},
    CommandRow{"tts_speak", Answered::kInline, tts_speak},
    CommandRow{"tts_available", Answered::kInline, tts_available},
    CommandRow{"tolva_update_begin", Answered::kInline, update_begin},
    CommandRow{"tolva_update_chunk", Answered::kInline, update_chunk},
    CommandRow{"tolva_update_install", Answered::kInline, update_install},
};

}  // namespace

CommandEnvironment system_command_environment() {
  return CommandEnvironment{
      ProcessFunctions{
          [] { return os::executable_path(); },
          [](const std::string& program, const std::vector<std::string>& args) {
            return os::spawn_detached(program, args);
          },
          [](const std::string& program, const std::vector<std::string>& args, os::ChildOutput output) {
            return os::run_and_wait(program, args, output);
          },
          [](const std::string& program, const std::vector<std::string>& args) {
            return os::spawn_detached(program, args, os::ChildOutput::kDiscard);
          },
      },
      config::DEFAULT_PANEL_URL,
      system_update_files(),
      exit_after_installer,
  };
}

std::span<const CommandRow> shell_commands() { return kShellCommands; }

bool dispatch_with(HostCall& call, const CommandEnvironment& env, std::span<const CommandRow> rows) {
  for (const CommandRow& row : rows) {
    if (row.name != call.command) continue;
    if (row.answered == Answered::kInline) {
      row.body(call, env);
      return true;
    }
    const auto app = application(call);
    if (!app) {
      call.reply.reject(app.error());
      return true;
    }
    // The body owns the call from here on; the dispatcher does not wait.
    (*app)->spawn_async([body = row.body, env, owned = std::move(call)]() mutable { body(owned, env); });
    return true;
  }
  return false;
}

bool dispatch_command(fw::Invoke& call) {
  static const CommandEnvironment system = system_command_environment();
  return dispatch_with(call, system);
}

}  // namespace tolva::shell
