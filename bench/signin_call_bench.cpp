// One sign-in service call on loopback HTTPS, through the sign-in client,
// beside the same request made by the curl program and by bare libcurl, in
// the same run and interleaved call by call. bench/README.md.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/curl_client.hpp"
#include "net/service.hpp"
#include "process_timing.hpp"
#include "test_service.hpp"

namespace {

using namespace tolva::bench;
using tolva::signin::testing::TestAnswer;
using tolva::signin::testing::TestService;

constexpr std::string_view kRefreshPath = "/api/auth/refresh";
constexpr std::string_view kRefreshBody = R"({"refreshToken":"bench-refresh-token-0123456789"})";

// The sign-in call as an operation makes it: client built, one call, dropped.
bool client_call(const tolva::signin::CurlClientOptions& options) {
  // A new client for each call keeps set-up and tear-down inside the measured time, as
  // bare_libcurl_call does with its easy handle.
  auto client = tolva::signin::make_curl_client(options);
  return tolva::signin::refresh_session(*client, "bench-refresh-token-0123456789").has_value();
}

// The same request with a fresh easy handle and libcurl's defaults plus the
// same headers: what the curl program does inside, without its start.
bool bare_libcurl_call(const std::string& url, const std::string& ca_file) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // The length is given explicitly because libcurl would otherwise run strlen on the body.
  // CURLOPT_POSTFIELDS keeps only the pointer, which is fine here because the text is a literal
  // that outlives the transfer.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kRefreshBody.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kRefreshBody.data());
  // The unary plus turns the captureless lambda into a plain function pointer; curl_easy_setopt is
  // variadic and would not convert a closure object itself.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    // Any other count would tell libcurl that the write failed and end the transfer with an error.
    return size * count;
  });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  long status = 0;
  // An HTTP error status still yields CURLE_OK here, so the status is checked separately.
  const bool ok = curl_easy_perform(easy) == CURLE_OK &&
                  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
                  !body.empty();
  // libcurl does not copy the header list, so it may be freed only after the transfer is over.
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [calls, warmup] = tolva::bench::read_call_counts(argc, argv, {300, 20});
  // Both libcurl and the curl program read proxy variables from the environment, so they are
  // cleared before the first request.
  tolva::bench::clear_proxy_environment();

  TestService service;
  service.answer(std::string(kRefreshPath), TestAnswer{200, R"({"token":"t","refreshToken":"r"})"});
  const std::string ca_file = tolva::signin::testing::test_ca_file();
  const std::string url = service.base_url() + std::string(kRefreshPath);

  tolva::signin::CurlClientOptions options;
  options.base_url = service.base_url();
  options.ca_file = ca_file;

  // With -f curl exits non-zero on an HTTP error status, which lets a refused request count as a
  // failure.
  const std::vector<std::string> curl_args = {
      "curl", "-s", "-f", "-o", "/dev/null", "--cacert", ca_file, "-H", "Content-Type: application/json",
      "--data-binary", std::string(kRefreshBody), url};
  const std::vector<std::string> curl_start_args = {"curl", "--version"};

  // The order matters: the ratios below pick their figures by index, 0 for signin_client up to 3
  // for curl_start_only.
  const std::vector<std::pair<const char*, std::function<bool()>>> kinds = {
      {"signin_client", [&] { return client_call(options); }},
      {"curl_process", [&] { return run_quietly(curl_args); }},
      {"bare_libcurl", [&] { return bare_libcurl_call(url, ca_file); }},
      {"curl_start_only", [&] { return run_quietly(curl_start_args); }},
  };
  std::vector<Figures> figures(kinds.size());
  for (int i = 0; i < warmup; ++i) {
    for (const auto& kind : kinds) kind.second();
  }
  // Going through the kinds in turn spreads any drift in machine load over all four.
  for (int i = 0; i < calls; ++i) {
    for (std::size_t k = 0; k < kinds.size(); ++k) time_one(figures[k], kinds[k].second);
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) report(kinds[k].first, figures[k]);

  const double client = percentile(figures[0].micros, 0.5);
  const double curl_process = percentile(figures[1].micros, 0.5);
  const double bare = percentile(figures[2].micros, 0.5);
  const double start_only = percentile(figures[3].micros, 0.5);
  std::printf("ratio client/curl_process=%.2f (target <= 1.5)\n", client / curl_process);
  std::printf("ratio client/bare_libcurl=%.2f\n", client / bare);
  // Subtracting the bare start leaves the request's share of the curl run: medians of 900, 6000
  // and 5000 give 900 / 1000 = 0.90.
  std::printf("ratio client/(curl_process-curl_start_only)=%.2f\n", client / (curl_process - start_only));
  const int failures = figures[0].failures + figures[1].failures + figures[2].failures + figures[3].failures;
  // Only failed calls change the exit status; the 1.5 target above is printed but not enforced.
  return failures == 0 ? 0 : 1;
}
