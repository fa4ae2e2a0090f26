#include "net/curl_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "config/build_config.hpp"
#include "platform/os.hpp"

namespace tolva::signin {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's process-wide set-up, done once and never undone.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// What one request has received so far. libcurl offers one total time-out
// only, so the two phases (status and headers, then the body) are timed
// here: `headers_at` is set when the final header block has ended.
struct Transfer {
  CURL* easy = nullptr;
  std::string_view request_body;  // what is left of it to send
  long status = 0;
  std::optional<Clock::time_point> headers_at;
  std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx block is followed by the real one.
    if (status >= 200) {
      transfer.status = status;
      transfer.headers_at = Clock::now();
    }
  }
  return size * count;
}

size_t on_request_body(char* buffer, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, transfer.request_body.size());
  std::copy_n(transfer.request_body.data(), n, buffer);
  transfer.request_body.remove_prefix(n);
  return n;
}

// A request is sent once. libcurl resends one whose reused connection
// died before any answer came, and it needs to rewind the body for that:
// refusing the rewind turns the resend into a failure of the call.
int refuse_rewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (is_success(transfer.status)) transfer.body.append(data, size * count);
  return size * count;
}

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }

  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

class CurlClient final : public HttpClient {
 public:
  CurlClient(CURL* easy, CURLM* multi, CurlClientOptions options)
      : easy_(easy), multi_(multi), options_(std::move(options)) {}
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() override {
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(easy_);
  }

  Expected<HttpReply, ServiceError> post_json(std::string_view path, std::string_view body,
                                              const std::string* bearer) override {
    // libcurl sends a header as it is given, line breaks and all.
    if (bearer != nullptr && !is_header_value(*bearer)) return unexpected(ServiceError::Unavailable);
    HeaderList headers;
    // "Expect:" keeps libcurl from waiting for a 100 Continue before larger bodies.
    if (!headers.add("Content-Type: application/json") || !headers.add("Expect:") ||
        (bearer != nullptr && !headers.add("Authorization: Bearer " + *bearer))) {
      return unexpected(ServiceError::Unavailable);
    }
    const std::string url = options_.base_url + std::string(path);
    Transfer transfer;
    transfer.easy = easy_;
    transfer.request_body = body;
    const bool set = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                     curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(body.size())) == CURLE_OK &&
                     curl_easy_setopt(easy_, CURLOPT_READDATA, &transfer) == CURLE_OK &&
                     curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                     curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                     curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    auto reply = set ? run(transfer) : unexpected(ServiceError::Unavailable);
    // The handle outlives this call's header list and transfer.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_READDATA, nullptr);
    return reply;
  }

 private:
  Expected<HttpReply, ServiceError> run(Transfer& transfer) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return unexpected(ServiceError::Unavailable);
    auto reply = drive(transfer, Clock::now());
    curl_multi_remove_handle(multi_, easy_);  // also drops a transfer cut short
    return reply;
  }

  Expected<HttpReply, ServiceError> drive(Transfer& transfer, Clock::time_point start) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return unexpected(ServiceError::Unavailable);
      std::optional<CURLcode> finished;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) finished = message->data.result;
      }
      if (!transfer.headers_at) {
        if (finished || Clock::now() >= start + options_.header_timeout) {
          return unexpected(ServiceError::Unavailable);
        }
      } else if (!is_success(transfer.status)) {
        return HttpReply{transfer.status, {}, true};  // its body is never looked at
      } else if (finished || Clock::now() >= *transfer.headers_at + options_.body_timeout) {
        const bool whole = finished && *finished == CURLE_OK;
        return HttpReply{transfer.status, std::move(transfer.body), whole};
      }
      const auto deadline = transfer.headers_at ? *transfer.headers_at + options_.body_timeout
                                                : start + options_.header_timeout;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
      if (curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
        return unexpected(ServiceError::Unavailable);
      }
    }
  }

  CURL* easy_;
  CURLM* multi_;
  CurlClientOptions options_;
};

std::string curl_error(CURLcode code) { return curl_easy_strerror(code); }

// The options every request of the client shares.
CURLcode configure(CURL* easy, const CurlClientOptions& options) {
  const auto set = [easy](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value); };
  for (const CURLcode code : {
           set(CURLOPT_NOSIGNAL, 1L),
           set(CURLOPT_POST, 1L),
           set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())),
           set(CURLOPT_HEADERFUNCTION, &on_header),
           set(CURLOPT_WRITEFUNCTION, &on_body),
           set(CURLOPT_READFUNCTION, &on_request_body),
           set(CURLOPT_SEEKFUNCTION, &refuse_rewind),
           // A proxy's answer to CONNECT is no header block of the service's.
           set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
           set(CURLOPT_USERAGENT, options.user_agent.empty() ? nullptr : options.user_agent.c_str()),
       }) {
    if (code != CURLE_OK) return code;
  }
  if (options.ca_file) {
    // Only the caller's authority: no system folder beside it.
    if (const CURLcode code = set(CURLOPT_CAINFO, options.ca_file->c_str()); code != CURLE_OK) return code;
    if (const CURLcode code = set(CURLOPT_CAPATH, static_cast<const char*>(nullptr)); code != CURLE_OK) {
      return code;
    }
  }
  return CURLE_OK;
}

CurlClientOptions signin_options() {
  CurlClientOptions options;
  options.base_url = config::kSigninBaseUrl;
  return options;
}

// libcurl's defaults with a 30 s limit on each phase and no user agent.
CurlClientOptions fallback_options() {
  CurlClientOptions options = signin_options();
  options.connect_timeout = std::chrono::milliseconds{0};
  options.header_timeout = std::chrono::seconds{30};
  options.body_timeout = std::chrono::seconds{30};
  options.user_agent.clear();
  return options;
}

[[noreturn]] void client_build_failed(const std::string& error) {
  os::fatal_stop("sign-in HTTP client: Client::new() failed: " + error);
}

}  // namespace

Expected<std::unique_ptr<HttpClient>, std::string> build_curl_client(const CurlClientOptions& options) {
  if (const CURLcode code = global_init(); code != CURLE_OK) return unexpected(curl_error(code));
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return unexpected(std::string("curl_easy_init failed"));
  if (const CURLcode code = configure(easy, options); code != CURLE_OK) {
    curl_easy_cleanup(easy);
    return unexpected(curl_error(code));
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    curl_easy_cleanup(easy);
    return unexpected(std::string("curl_multi_init failed"));
  }
  return std::make_unique<CurlClient>(easy, multi, options);
}

std::unique_ptr<HttpClient> make_curl_client(const CurlClientOptions& options) {
  auto built = build_curl_client(options);
  if (!built) client_build_failed(built.error());
  return std::move(*built);
}

std::unique_ptr<HttpClient> signin_client() { return detail::signin_client_from(build_curl_client); }

namespace detail {

std::unique_ptr<HttpClient> signin_client_from(const ClientBuilder& build) {
  auto built = build(signin_options());
  if (built) return std::move(*built);
  auto fallback = build(fallback_options());
  if (!fallback) client_build_failed(fallback.error());
  return std::move(*fallback);
}

}  // namespace detail
}  // namespace tolva::signin
