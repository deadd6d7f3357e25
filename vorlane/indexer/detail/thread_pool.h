#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vorlane/indexer/detail/thread_name.h"

namespace vorlane::detail {

// A fixed set of threads taking tasks from one queue in posting order. Thread-safe.
class ThreadPool {
 public:
  // Starts `num_threads` threads named `name_prefix` + their number (from 0). Returns
  // nothing when a thread cannot be started (the ones already running are joined).
  static std::unique_ptr<ThreadPool> create(size_t num_threads, const std::string& name_prefix) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool());
    for (size_t i = 0; i < num_threads; ++i) {
      try {
        pool->threads_.emplace_back(
            [raw = pool.get(), name = name_prefix + std::to_string(i)] { raw->run(name); });
      } catch (const std::system_error&) {
        return nullptr;
      }
    }
    return pool;
  }

  ~ThreadPool() { stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`; false once the pool is stopping (the task is dropped unrun).
  bool post(std::function<void()> task) {
    {
      std::scoped_lock lock(mu_);
      if (stopping_) return false;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
  }

  // Refuses new tasks, runs the running and queued ones to their end and joins the
  // threads. Idempotent. REQUIRES: not called from a pool thread.
  void stop() {
    {
      std::scoped_lock lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  ThreadPool() = default;

  void run(const std::string& name) {
    set_current_thread_name(name);
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // Guarded by mu_.
  bool stopping_ = false;                    // Guarded by mu_.
  std::vector<std::thread> threads_;
};

}  // namespace vorlane::detail
