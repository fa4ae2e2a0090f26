/*
 * Runs submitted jobs on detached workers that co-own the queue with the pool, so a worker still
 * busy can outlive the pool and find the queue intact.
 */
#include "framework/thread_pool.hpp"

#include <pthread.h>

#include <thread>

namespace tolva::fw {

ThreadPool::ThreadPool(std::size_t threads, std::string name) : queue_(std::make_shared<Queue>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    // Linux refuses thread names longer than 15 characters plus the terminator.
    std::thread([queue = queue_, name = name.substr(0, 15)] {
      pthread_setname_np(pthread_self(), name.c_str());
      while (true) {
        std::function<void()> job;
        {
          std::unique_lock lock(queue->mutex);
          queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
          // Tested before taking a job, so stopping wins over waiting jobs.
          if (queue->stopping) return;
          job = std::move(queue->jobs.front());
          queue->jobs.pop_front();
        }
        // Runs unlocked, so other workers can take jobs and the job itself may call submit.
        job();
      }
    }).detach();
  }
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    unrun.swap(queue_->jobs);
  }
  queue_->wake.notify_all();
  // Dropped outside the lock: a job's destructor may answer a page call.
  unrun.clear();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
}

}  // namespace tolva::fw
