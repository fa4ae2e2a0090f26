// The shell's sign-in start as a process of its own, for the many-process
// test: the same start_shared_signin as the windowed shell runs before its
// main window, with the production store, lock and limits, against a
// loopback service trusted through the test authority.
//
//   signin_start_probe BASE_URL CA_FILE
//
// Prints the address the main window would open; the start's one log line
// goes to standard error as in the shell.
#include <cstdio>

#include "config/build_config.hpp"
#include "net/curl_client.hpp"
#include "signin/services.hpp"
#include "signin/start.hpp"

int main(int argc, char** argv) {
  using namespace tolva;
  if (argc != 3) {
    std::fprintf(stderr, "usage: signin_start_probe BASE_URL CA_FILE\n");
    return 2;
  }
  shell::SigninServices services = shell::system_signin_services();
  const auto production = services.context_for;
  services.context_for = [production, base = std::string(argv[1]), ca = std::string(argv[2])](
                             const std::filesystem::path& state_dir) {
    signin::SigninContext context = production(state_dir);
    signin::CurlClientOptions options;
    options.base_url = base;
    options.ca_file = ca;
    context.http_client = signin::make_curl_client(options);
    return context;
  };
  const std::string address = shell::start_shared_signin(std::string(config::DEFAULT_PANEL_URL), services);
  std::printf("%s\n", address.c_str());
  return 0;
}
