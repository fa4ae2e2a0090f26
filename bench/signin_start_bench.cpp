// The delay the sign-in start adds before the first page when the service
// answers at once: start_shared_signin with a stored record, the Secret
// Service store and the loopback HTTPS test service (lock, record read,
// refresh, record rewrite, ticket, release), beside the two service calls
// alone through the sign-in client and beside two runs of the curl program
// against the same endpoints. Interleaved call by call. Run it under
// shared-signin/tests/with_keyring.sh; bench/README.md.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/build_config.hpp"
#include "net/curl_client.hpp"
#include "net/service.hpp"
#include "process_timing.hpp"
#include "record.hpp"
#include "secret_service_store.hpp"
#include "signin/start.hpp"
#include "store.hpp"
#include "temp_folder.hpp"
#include "test_service.hpp"

namespace {

using namespace tolva;
using namespace tolva::bench;
using signin::testing::TestAnswer;
using signin::testing::TestService;

constexpr const char* kAccess = "bench-access-token-0123456789";

}  // namespace

int main(int argc, char** argv) {
  const auto [calls, warmup] = tolva::bench::read_call_counts(argc, argv, {50, 5});
  tolva::bench::clear_proxy_environment();
  if (!std::getenv("TOLVA_KEYRING_PID")) {
    std::fprintf(stderr, "run under shared-signin/tests/with_keyring.sh: it needs a keyring of its own\n");
    return 2;
  }

  // Every refresh hands out a new token, as the service does.
  std::atomic<int> issued{0};
  TestService service;
  service.answer("/api/auth/refresh", [&issued](const signin::testing::TestRequest&) {
    const std::string token = "bench-refresh-" + std::to_string(100000 + issued++) + "-0123456789";
    return TestAnswer{200, R"({"token":")" + std::string(kAccess) + R"(","refreshToken":")" + token + R"("})"};
  });
  service.answer("/api/sso/ticket", TestAnswer{200, R"({"ticket":"bench-ticket-0123456789abcdef"})"});
  const std::string ca_file = signin::testing::test_ca_file();
  signin::CurlClientOptions options;
  options.base_url = service.base_url();
  options.ca_file = ca_file;

  signin::set_default_credential_store(signin::make_secret_service_store());
  signin::testing::TempFolder folder;
  const std::string start_url(config::DEFAULT_PANEL_URL);
  const auto names = signin::vault_names();
  shell::SigninServices services{
      [&folder] { return folder.path() / "state"; },
      [&](const std::filesystem::path& dir) {
        signin::SigninContext context;
        context.vault_service = names.service;
        context.vault_user = names.user;
        context.state_dir = dir;
        context.http_client = signin::make_curl_client(options);
        return context;
      },
      [](std::string_view) {},
  };
  const auto store_record = [&] {
    auto record = signin::make_shared_record("bench-user", "bench-refresh-seed-0123456789");
    signin::SigninContext context = services.fresh_context();
    return record && signin::vault_write(context, signin::shared_record_json(*record)).has_value();
  };

  const std::vector<std::string> curl_refresh = {
      "curl", "-s", "-f", "-o", "/dev/null", "--cacert", ca_file, "-H", "Content-Type: application/json",
      "--data-binary", R"({"refreshToken":"bench-refresh-seed-0123456789"})", service.base_url() + "/api/auth/refresh"};
  const std::vector<std::string> curl_ticket = {
      "curl", "-s", "-f", "-o", "/dev/null", "--cacert", ca_file, "-H", "Content-Type: application/json",
      "-H", std::string("Authorization: Bearer ") + kAccess, "--data-binary", R"({"panel":"vimu-desktop"})",
      service.base_url() + "/api/sso/ticket"};

  const std::vector<std::pair<const char*, std::function<bool()>>> kinds = {
      {"signin_start", [&] { return start_shared_signin(start_url, services) != start_url; }},
      {"two_client_calls",
       [&] {
         auto refresh_client = signin::make_curl_client(options);
         const bool refreshed = signin::refresh_session(*refresh_client, "bench-refresh-seed-0123456789").has_value();
         auto ticket_client = signin::make_curl_client(options);
         return refreshed && signin::mint_ticket(*ticket_client, kAccess).has_value();
       }},
      {"two_curl_processes", [&] { return run_quietly(curl_refresh) && run_quietly(curl_ticket); }},
  };
  std::vector<Figures> figures(kinds.size());
  for (int i = 0; i < warmup; ++i) {
    for (const auto& kind : kinds) {
      if (!store_record()) return 1;
      kind.second();
    }
  }
  for (int i = 0; i < calls; ++i) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      // The record the start renews is put back outside the timed part.
      if (!store_record()) return 1;
      time_one(figures[k], kinds[k].second);
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) report(kinds[k].first, figures[k]);
  const double start = percentile(figures[0].micros, 0.5);
  std::printf("ratio signin_start/two_curl_processes=%.2f\n", start / percentile(figures[2].micros, 0.5));
  std::printf("ratio signin_start/two_client_calls=%.2f\n", start / percentile(figures[1].micros, 0.5));
  (void)signin::vault_delete(services.fresh_context());
  int failures = 0;
  for (const auto& f : figures) failures += f.failures;
  return failures == 0 ? 0 : 1;
}
