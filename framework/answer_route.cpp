/*
 * Compares thread ids to run an answer inline or post it; the open check comes first, so
 * main-thread answers are dropped too.
 */
#include "framework/answer_route.hpp"

namespace tolva::fw {

AnswerRoute::AnswerRoute(std::thread::id main_thread, Post post, IsOpen is_open)
    : main_thread_(main_thread), post_(std::move(post)), is_open_(std::move(is_open)) {}

bool AnswerRoute::deliver(std::function<void()> answer) const {
  if (!is_open_()) return false;
  if (std::this_thread::get_id() == main_thread_) {
    answer();
    return true;
  }
  return post_(std::move(answer));
}

}  // namespace tolva::fw
