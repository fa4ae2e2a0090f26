#pragma once
// Where the answers of page calls go. Answers made on the main thread are
// sent at once, answers from other threads are posted to it, and once the
// event loop has ended every answer is dropped: an asynchronous body that
// ends late must not touch the engine or an application that is gone.
// Each pending call holds a share of the route, so it outlives them all.
#include <functional>
#include <thread>

namespace tolva::fw {

class AnswerRoute {
 public:
  // Posts work to the main loop; false when the loop no longer runs it.
  using Post = std::function<bool(std::function<void()>)>;
  // Whether the loop still runs.
  using IsOpen = std::function<bool()>;
  AnswerRoute(std::thread::id main_thread, Post post, IsOpen is_open);

  // Sends, posts or drops the answer; false when it was dropped.
  bool deliver(std::function<void()> answer) const;

 private:
  std::thread::id main_thread_;
  Post post_;
  IsOpen is_open_;
};

}  // namespace tolva::fw
