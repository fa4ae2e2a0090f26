/*
 * Shares one state between all copies of a reply; take() claims its flag under the mutex, and the
 * one caller that wins passes JSON text to the sink.
 */
#include "framework/invoke.hpp"

#include "framework/json_body.hpp"

namespace tolva::fw {

struct Reply::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  ~State() {
    if (!done && sink) sink(false, nlohmann::json("the command ended without an answer").dump());
  }
  bool take() {
    std::lock_guard lock(mutex);
    if (done) return false;
    done = true;
    return true;
  }
  std::mutex mutex;
  bool done = false;
  Sink sink;
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::resolve(const nlohmann::json& value) const {
  // take() has released the mutex by now, so the sink may call answered() without deadlocking.
  if (state_->take()) state_->sink(true, write_json(value));
}

void Reply::reject(const std::string& message) const {
  if (state_->take()) {
    state_->sink(false, write_json(message));
  }
}

bool Reply::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

}  // namespace tolva::fw
