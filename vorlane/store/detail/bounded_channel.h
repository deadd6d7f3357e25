#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vorlane::detail {

// A blocking queue of at most `capacity` items between one sending and one receiving
// side. Either side can hang up: after close_sender() the receiver drains what is queued
// and then gets nothing; after close_receiver() every send fails at once, so a sender
// never waits on a receiver that has gone. Thread-safe.
template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}

  // Waits while the channel is full. False (and `item` dropped) once the receiver has
  // hung up.
  bool send(T item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_) return false;
    queue_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Waits for the next item; nothing once the sender has hung up and the queue is drained,
  // or once the receiver itself has hung up.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return receiver_closed_ || sender_closed_ || !queue_.empty(); });
    if (receiver_closed_ || queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return item;
  }

  void close_sender() {
    std::scoped_lock lock(mu_);
    sender_closed_ = true;
    not_empty_.notify_all();
  }

  void close_receiver() {
    std::scoped_lock lock(mu_);
    receiver_closed_ = true;
    queue_.clear();
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  const size_t capacity_;  // Constant after construction.

  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;           // Guarded by mu_.
  bool sender_closed_ = false;    // Guarded by mu_.
  bool receiver_closed_ = false;  // Guarded by mu_.
};

}  // namespace vorlane::detail
