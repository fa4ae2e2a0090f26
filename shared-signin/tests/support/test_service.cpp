/*
 * Runs an HTTPS server on a free loopback port whose answers a test sets per path. Each request is
 * copied, logged and matched to a handler, and the answer is then sent, held back, cut short or
 * replaced by a broken connection. One mutex guards the log, the handlers and the stop flag, which
 * the destructor raises to free stalled requests. SilentListener is simpler: it opens a listening
 * socket and never accepts, so a client can connect but gets no reply.
 */
#include "test_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace tolva::signin::testing {
namespace {

// Header names ignore case. Sizes are compared first because a string_view need not end in a zero
// byte.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The server's socket of the connection from `remote_port`: httplib does
// not hand it to a handler, so it is found among the process's files.
int connection_socket(int local_port, int remote_port) {
  // Numbers that are closed or are not sockets fail getsockname and are skipped, as is the
  // listening socket, which has no peer.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // A client in this same process has a socket with the two ports swapped, so both must match.
    // With the server on 5000 and the client on 6000, only the server's end is local 5000 and
    // remote 6000.
    if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == remote_port) return fd;
  }
  return -1;
}

// Resets the connection: with a zero linger time the last close of the
// socket sends RST. The socket's number is taken over by /dev/null, so
// httplib's own writes and its close afterwards go nowhere and close
// nothing of anyone else's.
void break_connection(int local_port, int remote_port, TestAnswer::Break how) {
  const int fd = connection_socket(local_port, remote_port);
  if (fd < 0) return;
  if (how == TestAnswer::Break::Garbage) {
    // Neither a TLS record nor an HTTP status line.
    static constexpr char kGarbage[] = "SSH-2.0-not-what-you-asked-for\r\n\x00\x01\xff garbage\r\n\r\n";
    (void)::send(fd, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL);
  }
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  // dup2 closes the socket and puts /dev/null under its number in one step. A separate close would
  // leave the number free for another thread to get, and httplib would then write to and close
  // that file.
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device < 0) return;
  ::dup2(null_device, fd);
  ::close(null_device);
}

TestRequest to_test_request(const httplib::Request& request) {
  TestRequest out{request.method, request.path, {}, request.body, request.remote_port};
  for (const auto& [name, value] : request.headers) out.headers.emplace_back(name, value);
  return out;
}

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Shows a header that was sent twice, which header() hides by returning the first match.
std::size_t TestRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& header : headers) count += same_name(header.first, name) ? 1 : 0;
  return count;
}

std::string test_ca_file() { return TOLVA_SIGNIN_TEST_CERT_DIR "/ca.pem"; }

struct TestService::Server {
  httplib::SSLServer https{TOLVA_SIGNIN_TEST_CERT_DIR "/server.pem", TOLVA_SIGNIN_TEST_CERT_DIR "/server.key"};
};

TestService::TestService() : server_(std::make_unique<Server>()) {
  auto& https = server_->https;
  if (!https.is_valid()) throw std::runtime_error("test service: the TLS set-up failed");
  // Runs on the server's own threads and uses this object, so the destructor must wait for it to
  // end.
  const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    const TestAnswer answer = respond(to_test_request(request));
    if (answer.breaks != TestAnswer::Break::None) {
      // Nothing is set on the response after this, since whatever httplib still writes goes to
      // /dev/null.
      break_connection(port_, request.remote_port, answer.breaks);
      return;
    }
    response.status = answer.status;
    switch (answer.stall) {
      case TestAnswer::Stall::None:
        response.set_content(answer.body, answer.content_type);
        break;
      case TestAnswer::Stall::BeforeHeaders:
        // Blocks the handler before anything is sent, so the client sees no status line until the
        // service is being destroyed.
        wait_for_stop();
        response.set_content(answer.body, answer.content_type);
        break;
      case TestAnswer::Stall::AfterHeaders:
        // Announces more bytes than will come: a body of 10 with 5 missing is declared as 15, and
        // the client waits for the rest. The body is captured by copy because httplib calls the
        // provider after this handler has returned.
        response.set_content_provider(
            answer.body.size() + answer.missing_bytes, answer.content_type,
            [this, body = answer.body](size_t offset, size_t, httplib::DataSink& sink) {
              if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
              wait_for_stop();
              return false;  // the connection closes without the rest
            });
        break;
    }
  };
  // Headers and body go out in separate writes; without this, Nagle's
  // algorithm and the peer's delayed acknowledgement add 40 ms to each.
  https.set_tcp_nodelay(true);
  // Every path goes to the same handler; respond() picks the answer by path.
  https.Get(".*", handle);
  https.Post(".*", handle);
  // Binding comes before the thread starts, so the port is already known when the constructor
  // returns.
  port_ = https.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test service: cannot listen on loopback");
  listener_ = std::thread([&https] { https.listen_after_bind(); });
  // stop() does nothing to a server whose accept loop has not begun yet.
  while (!https.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestService::~TestService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Stalled handlers must be woken before the server is stopped and joined, or the join would wait
  // for them forever.
  stopping_cv_.notify_all();
  server_->https.stop();
  listener_.join();
}

std::string TestService::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestService::answer(const std::string& path, TestAnswer answer) {
  // The parameter hides the method of the same name, hence the explicit this.
  this->answer(path, [answer = std::move(answer)](const TestRequest&) { return answer; });
}

void TestService::answer(const std::string& path, TestHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::vector<TestRequest> TestService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t TestService::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

TestAnswer TestService::respond(const TestRequest& request) {
  TestHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so a request to a path without a handler is counted as well and
    // gets a 404.
    log_.push_back(request);
    const auto found = handlers_.find(request.path);
    if (found == handlers_.end()) return TestAnswer{404, "{}"};
    handler = found->second;
  }
  // Called on a copy and without the mutex, so a slow handler holds up no other request and may
  // itself call answer() or requests() without a deadlock.
  return handler(request);
}

void TestService::wait_for_stop() {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so a handler that arrives after the stop signal does
  // not hang.
  stopping_cv_.wait(lock, [this] { return stopping_; });
}

// The port is left at 0, so the system picks a free one and getsockname reads it back. The caller
// owns the returned socket and must close it; on failure it is closed here before the throw.
LoopbackSocket listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  return {fd, ntohs(address.sin_port)};
}

SilentListener::SilentListener() {
  // The system completes up to about 16 connections on its own and leaves them queued, as no one
  // accepts them.
  const LoopbackSocket socket = listen_on_loopback(16);
  fd_ = socket.fd;
  port_ = socket.port;
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace tolva::signin::testing
