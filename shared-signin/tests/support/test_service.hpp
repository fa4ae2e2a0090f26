#pragma once
// An HTTPS service on loopback for tests, in process: it answers each path
// with a canned or computed answer, can stall before or after its headers,
// and keeps a log of every request it received. Its certificate is signed
// by a test authority (test_ca_file()) that only the tests trust.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::signin::testing {

struct TestRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  int remote_port = 0;  // tells the client's connections apart

  // The first value of the header `name` (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct TestAnswer {
  enum class Stall {
    None,
    BeforeHeaders,  // read the request, then send nothing until the service stops
    AfterHeaders,   // send the status, the headers and `body`, then nothing more
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Stall stall = Stall::None;
  // With AfterHeaders: the Content-Length announced beyond body's own size.
  std::size_t missing_bytes = 1;
  // In place of any answer, once the request is read: the connection is
  // reset (a TCP RST), or gets bytes that are neither TLS nor HTTP and is
  // then reset.
  enum class Break { None, Reset, Garbage };
  Break breaks = Break::None;
};

inline TestAnswer broken(TestAnswer::Break how) {
  TestAnswer answer;
  answer.breaks = how;
  return answer;
}

// A 200 that stalls as asked, with `body` sent first when after the headers.
inline TestAnswer stalled(TestAnswer::Stall stall, int status = 200, std::string body = {}) {
  TestAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.stall = stall;
  return answer;
}

using TestHandler = std::function<TestAnswer(const TestRequest&)>;

// The test authority's certificate (PEM), made at build time.
std::string test_ca_file();

class TestService {
 public:
  // Listens on 127.0.0.1 at a free port. Paths without an answer get 404.
  TestService();
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // "https://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;
  int port() const { return port_; }

  // Every request to `path` (any method) gets the answer.
  void answer(const std::string& path, TestAnswer answer);
  void answer(const std::string& path, TestHandler handler);

  // The requests received so far, in order of arrival.
  std::vector<TestRequest> requests() const;
  std::size_t request_count() const;

 private:
  struct Server;
  TestAnswer respond(const TestRequest& request);
  void wait_for_stop();

  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread listener_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, TestHandler> handlers_;
  std::vector<TestRequest> log_;
};

// A TCP listener on 127.0.0.1 that never accepts: connections complete in
// the kernel and then nothing happens, not even a TLS handshake.
// A TCP socket listening on a free loopback port; throws when it cannot.
struct LoopbackSocket {
  int fd;
  int port;
};
LoopbackSocket listen_on_loopback(int backlog);

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string base_url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tolva::signin::testing
