#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

// The HTTP server's pool of connection workers. The server gives each connection to one
// worker for as long as it stays open, and handlers block (a search waits for the database
// while an import holds it), so a fixed pool of a few threads would leave later
// connections, /status polls among them, queued behind idle or waiting ones. This pool
// starts `min_threads` workers and adds one whenever a connection arrives while every
// worker is busy, up to `max_threads`; beyond that connections queue. Thread-safe.
class ConnectionPool {
 public:
  ConnectionPool(size_t min_threads, size_t max_threads);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void enqueue(std::function<void()> fn);
  // Runs what is queued, then ends and joins every worker.
  void shutdown();

  size_t threads() const;

 private:
  void add_worker();  // REQUIRES: mu_ held
  void work();

  const size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> workers_;        // guarded by mu_
  size_t idle_ = 0;                         // guarded by mu_
  bool shutdown_ = false;                   // guarded by mu_
};

}  // namespace app
