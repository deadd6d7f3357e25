/*
 * Runs queued jobs, started in order of arrival, on threads that all execute work() and sleep on
 * cv_ until a job or the shutdown flag appears. enqueue() grows the pool, while shutdown() closes
 * it and drains the queue; jobs_, idle_ and the flag change only under mu_.
 */
#include "web/task_pool.h"

#include <algorithm>
#include <system_error>

#include <pthread.h>

namespace app {

ConnectionPool::ConnectionPool(size_t min_threads, size_t max_threads)
    : max_threads_(std::max(min_threads, max_threads)) {
  std::scoped_lock lock(mu_);
  for (size_t i = 0; i < min_threads; ++i)
    add_worker();
}

ConnectionPool::~ConnectionPool() {
  shutdown();
}

void ConnectionPool::add_worker() {
  workers_.emplace_back([this] { work(); });
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  {
    std::scoped_lock lock(mu_);
    // A notified worker still counts as idle until it wakes, so idle_ is compared with the queue
    // length: two quick jobs and one sleeper give 1 < 2, and a worker is added.
    jobs_.push_back(std::move(fn));
    // A thread that cannot be started leaves the connection queued for the others.
    if (!shutdown_ && idle_ < jobs_.size() && workers_.size() < max_threads_) {
      try {
        add_worker();
      } catch (const std::system_error&) {
      }
    }
  }
  cv_.notify_one();
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> workers;
  {
    std::scoped_lock lock(mu_);
    shutdown_ = true;
    // Joining under mu_ would deadlock, since a worker needs mu_ to leave its wait.
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
}

size_t ConnectionPool::threads() const {
  std::scoped_lock lock(mu_);
  return workers_.size();
}

void ConnectionPool::work() {
  pthread_setname_np(pthread_self(), "server-worker");
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // shut down, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace app
