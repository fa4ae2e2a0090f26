/*
 * Answers the page's sign-in commands and runs their slow steps on the blocking pool. Mint and
 * share both go through share_command and run_share_job, with a ShareJob entry supplying what
 * differs between them. Both forget commands go through run_forget, and the "here" variant then
 * clears the web view and loads the panel again. run_blocking_job ties each job to a PendingJob,
 * so its callback is called once however the job ends. The state command reads the record
 * directly, without a job.
 */
#include "signin/commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "net/service.hpp"
#include "own_page.hpp"
#include "record.hpp"
#include "signin/stamp.hpp"
#include "signin/switch.hpp"
#include "state_dir.hpp"
#include "store.hpp"
#include "unicode/unicode.hpp"

namespace tolva::shell {
namespace {

using signin::ServiceError;
using signin::SigninError;

constexpr const char* kWorker = "worker";

// An Other error carries its own word, while the errors made by kind() leave the text empty.
SigninError other(std::string word) { return SigninError{SigninError::Kind::Other, std::move(word)}; }
SigninError kind(SigninError::Kind k) { return SigninError{k, {}}; }

SigninError from_service(ServiceError error) {
  switch (error) {
    case ServiceError::Refused:
      return kind(SigninError::Kind::Refused);
    case ServiceError::Unavailable:
      return other("unavailable");
    // BadReply leaves the switch to share the last return, which also covers a value outside the
    // enumeration.
    case ServiceError::BadReply:
      break;
  }
  return other("bad-reply");
}

bool blank(const std::string& text) {
  // The bytes are made valid UTF-8 before trimming. This works on a copy, so the caller's text
  // keeps its spaces and its original bytes.
  const std::string valid = unicode::to_valid_utf8(text);
  return unicode::trim_white_space(valid).empty();
}

// Steps shared by both jobs once a ticket is in hand: the client session
// becomes the shared record. Its access token is not used.
JobResult store_client_session(signin::SigninContext& context, std::string_view ticket) {
  const auto session = signin::client_session(*context.http_client, ticket);
  if (!session) return unexpected(from_service(session.error()));
  const auto record = signin::make_shared_record(session->user_id, session->refresh_token);
  // A record that cannot be made and one that cannot be written give the same error, so the page
  // cannot tell them apart.
  if (!record) return unexpected(kind(SigninError::Kind::NoVault));
  if (!signin::vault_write(context, signin::shared_record_json(*record))) {
    return unexpected(kind(SigninError::Kind::NoVault));
  }
  // Success is true here; false is not used, and failures travel as errors.
  return true;
}

// The access token is exchanged for a ticket, and the ticket for the session that is stored. If
// the first exchange fails, the stored record is not touched.
JobResult mint_and_store(signin::SigninContext& context, std::string_view access) {
  // The page's token goes out as the page sent it; only the blank test trims.
  const auto ticket = signin::mint_ticket(*context.http_client, access);
  if (!ticket) return unexpected(from_service(ticket.error()));
  return store_client_session(context, *ticket);
}

// What differs between minting and adopting. The under_lock function is called with the device
// lock already held, so it must not take that lock again.
struct ShareJob {
  std::string_view log_prefix;  // "mint: " or "adopt: "
  std::string_view blank_word;  // "bad-token" or "bad-ticket"
  JobResult (*under_lock)(signin::SigninContext&, std::string_view);
};
// These entries live as long as the program, which lets share_command hand a job a bare pointer to
// one of them.
constexpr ShareJob kMint{"mint: ", "bad-token", mint_and_store};
constexpr ShareJob kAdopt{"adopt: ", "bad-ticket", store_client_session};

JobResult run_share_job(const ShareJob& kind_of_job, const std::filesystem::path& state_dir, const std::string& text,
                        const SigninServices& services) {
  // The context and the lock end with this lambda, before the line is logged.
  const JobResult result = [&]() -> JobResult {
    // Blank text is turned down before a context is built or the lock is waited for.
    if (blank(text)) return unexpected(other(std::string(kind_of_job.blank_word)));
    signin::SigninContext context = services.context_for(state_dir);
    // The wait is bounded by the context's lock_timeout, and failing to get the lock is reported
    // as Busy.
    auto lock = signin::lock_device(context.state_dir, context.lock_timeout);
    if (!lock) return unexpected(kind(SigninError::Kind::Busy));
    // The lock is held across the service calls as well as the write, so shells that take the same
    // lock store their records one after another.
    JobResult stored = kind_of_job.under_lock(context, text);
    signin::release_device_lock(*lock);
    return stored;
  }();
  const std::string prefix(kind_of_job.log_prefix);
  services.log(result ? prefix + "shared record written" : prefix + result.error().word());
  return result;
}

// Hands `done` the job's result on the pool's thread, or nothing when the
// job threw or was dropped without running.
class PendingJob {
 public:
  explicit PendingJob(std::function<void(std::optional<JobResult>)> done) : done_(std::move(done)) {}
  // A copy would hold the callback a second time and could answer the page twice.
  PendingJob(const PendingJob&) = delete;
  PendingJob& operator=(const PendingJob&) = delete;
  // Runs when the last reference goes. After a normal finish the callback is already gone and this
  // does nothing; otherwise the receiver gets an empty result instead of waiting forever.
  ~PendingJob() { finish(std::nullopt); }
  void finish(std::optional<JobResult> result) {
    // The callback is taken out of done_ before it is called, so a later finish, the destructor's
    // included, finds nothing to call.
    if (auto done = std::exchange(done_, nullptr)) done(std::move(result));
  }

 private:
  std::function<void(std::optional<JobResult>)> done_;
};

void run_blocking_job(fw::App& app, std::function<JobResult()> job,
                      std::function<void(std::optional<JobResult>)> done) {
  // Once this function returns, the pool's closure holds the reference that keeps this object
  // alive. Dropping the closure unrun therefore destroys the object and reports the empty result.
  auto pending = std::make_shared<PendingJob>(std::move(done));
  app.spawn_blocking([job = std::move(job), pending] {
    std::optional<JobResult> result;
    try {
      result = job();
    } catch (...) {
      // A job that throws ends without a result; the page hears "worker".
    }
    pending->finish(std::move(result));
  });
}

// There are three cases: no result rejects with "worker", a failed job rejects with its error's
// word, and a finished one resolves with its boolean.
void answer(const fw::Reply& reply, const std::optional<JobResult>& result) {
  if (!result) return reply.reject(kWorker);
  if (!*result) return reply.reject(result->error().word());
  reply.resolve(**result);
}

// The web view's address may be read on the main thread only.
bool own_page_on_main(fw::App& app, const HostCall& call, const std::shared_ptr<fw::Window>& window,
                      std::string_view panel_url) {
  // Capturing by reference works because the call hands back the test's result, so the locals are
  // still there while it runs. If the hop to the main thread fails, the page counts as foreign.
  const auto own = app.run_on_main([&] { return is_own_page_call(*window, call.origin, panel_url); });
  return own && *own;
}

void share_command(HostCall& call, const CommandEnvironment& env, std::string_view key, const ShareJob& kind_of_job) {
  const auto window = calling_window(call);
  if (!window) return call.reply.reject(window.error());
  const auto text = required_text(call, key);
  if (!text) return call.reply.reject(text.error());
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());
  // The page test comes before the switch, so a foreign page hears "no" whether or not sharing is
  // on.
  if (!own_page_on_main(**app, call, *window, env.panel_url)) return call.reply.reject("no");
  // With the switch off the answer is a plain false, not an error, and no job is started.
  if (!shared_signin_enabled()) return call.reply.resolve(false);
  // The job runs after this function may have returned, so it takes copies of the text, services
  // and state directory, and the callback a copy of the reply. Neither may refer to call or env.
  run_blocking_job(
      **app,
      [job = &kind_of_job, state_dir = env.signin.state_dir(), text = *text, services = env.signin] {
        return run_share_job(*job, state_dir, text, services);
      },
      [reply = call.reply](std::optional<JobResult> result) { answer(reply, result); });
}

// Clearing and the navigation go to the event loop; their failures do not
// change the answer.
void clear_and_show(fw::App& app, const std::shared_ptr<fw::Window>& window, std::string_view address) {
  // Parsing here gives the posted closure an address of its own, so the view need not outlive this
  // call.
  auto target = url::parse(address);
  (void)app.post_to_main([window, target = std::move(target)] {
    // The empty callback means that nobody waits for the clearing; the navigation is requested
    // right after it.
    window->web_view().clear_all_browsing_data([](const Expected<void, fw::Error>&) {});
    // If the address did not parse, the data is still cleared and the window stays where it is.
    if (target) (void)window->web_view().navigate(*target);
  });
}

}  // namespace

JobResult mint_job(const std::filesystem::path& state_dir, const std::string& access,
                   const SigninServices& services) {
  return run_share_job(kMint, state_dir, access, services);
}

JobResult adopt_job(const std::filesystem::path& state_dir, const std::string& ticket,
                    const SigninServices& services) {
  return run_share_job(kAdopt, state_dir, ticket, services);
}

JobResult forget_job(const std::filesystem::path& state_dir, const SigninServices& services) {
  const JobResult result = [&]() -> JobResult {
    signin::SigninContext context = services.context_for(state_dir);
    return signin::sign_out_everywhere(context);
  }();
  if (!result) {
    services.log("forget: " + result.error().word());
  } else {
    // True means a record was removed and false that there was none; both are successes.
    services.log(*result ? "forget: record removed" : "forget: no record");
  }
  return result;
}

void run_forget(fw::App& app, const SigninServices& services, std::function<void(ForgetOutcome)> done) {
  // Here done runs at once on the caller's thread, whereas after a job it runs on the pool's. It
  // must therefore not count on either thread.
  if (!shared_signin_enabled()) return done(false);
  run_blocking_job(
      app, [state_dir = services.state_dir(), services] { return forget_job(state_dir, services); },
      [done = std::move(done)](std::optional<JobResult> result) {
        // The two layers, no result and a failed job, become one error word, so ForgetOutcome has
        // a single error level.
        if (!result) return done(unexpected(std::string(kWorker)));
        if (!*result) return done(unexpected(result->error().word()));
        done(**result);
      });
}

void signin_state_command(HostCall& call, const CommandEnvironment& env) {
  const auto window = calling_window(call);
  if (!window) return call.reply.reject(window.error());
  // The page test is called directly because this command already runs on the main thread; the
  // asynchronous ones go through own_page_on_main.
  if (!is_own_page_call(**window, call.origin, env.panel_url)) return call.reply.reject("no");
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // No lock: the state may be read while another shell rewrites it.
    const signin::SigninContext context = env.signin.fresh_context();
    const auto stored = signin::read_shared_record(context);
    // An unreadable store gives false, just like an empty one or a switch that is off.
    signed_in = stored && stored->has_value();
  }
  call.reply.resolve(nlohmann::json{{"signed_in", signed_in}});
}

void signin_mint_command(HostCall& call, const CommandEnvironment& env) { share_command(call, env, "access", kMint); }

void signin_share_command(HostCall& call, const CommandEnvironment& env) {
  share_command(call, env, "ticket", kAdopt);
}

void signin_forget_command(HostCall& call, const CommandEnvironment& env) {
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());
  // The callback keeps its own copy of the reply, since it may run after the call has ended.
  run_forget(**app, env.signin, [reply = call.reply](ForgetOutcome outcome) {
    if (!outcome) return reply.reject(outcome.error());
    reply.resolve(*outcome);
  });
}

void signin_forget_here_command(HostCall& call, const CommandEnvironment& env) {
  const auto window = calling_window(call);
  if (!window) return call.reply.reject(window.error());
  const auto app = application(call);
  if (!app) return call.reply.reject(app.error());
  if (!own_page_on_main(**app, call, *window, env.panel_url)) return call.reply.reject("no");
  // The callback holds this as a bare pointer, so the App must outlive the job.
  fw::App* application_ptr = *app;
  // The window is held by shared pointer and the panel address is copied into a string, as
  // env.panel_url is only a view. Both are then still valid when the job ends.
  run_forget(**app, env.signin,
             [reply = call.reply, window = *window, application_ptr, services = env.signin,
              panel = std::string(env.panel_url)](ForgetOutcome outcome) {
               // After a failed sign-out nothing is cleared and the page stays, so it can show the
               // error.
               if (!outcome) return reply.reject(outcome.error());
               // This process's own sign-out is not one from elsewhere.
               LAST_SEEN_SIGNED_OUT_AT.exchange(signin::read_signed_out_at(services.state_dir()));
               services.log("forget: this app clears its cookies now");
               // Answered first: the navigation would otherwise take the
               // page away before its answer arrives.
               reply.resolve(*outcome);
               // This also happens when the outcome is false, be it for a missing record or for a
               // switch that is off.
               clear_and_show(*application_ptr, window, panel);
             });
}

}  // namespace tolva::shell
