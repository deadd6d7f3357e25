#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlane::detail {

// The shared state of a bounded multi-producer multi-consumer channel. Reached only
// through ChannelSender and ChannelReceiver, which count the live ends: the channel is
// closed for receivers once every sender is gone, and disconnected for senders once
// every receiver is gone.
template <typename T>
class MpmcChannel {
 public:
  explicit MpmcChannel(size_t capacity) : capacity_(capacity) {}

  // Blocks while the channel is full. Returns false (dropping `value`) when no receiver
  // is left, also when the last one goes away while waiting.
  bool send(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return receivers_ == 0 || queue_.size() < capacity_; });
    if (receivers_ == 0) return false;
    queue_.push_back(std::move(value));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Blocks while the channel is empty and a sender is alive. Nothing once it is empty and
  // every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return senders_ == 0 || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return value;
  }

  size_t len() const {
    std::scoped_lock lock(mu_);
    return queue_.size();
  }

  void add_sender() {
    std::scoped_lock lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    std::unique_lock lock(mu_);
    if (--senders_ == 0) {
      lock.unlock();
      not_empty_.notify_all();
    }
  }
  void add_receiver() {
    std::scoped_lock lock(mu_);
    ++receivers_;
  }
  void drop_receiver() {
    std::unique_lock lock(mu_);
    if (--receivers_ == 0) {
      // Nobody will ever read what is queued: free it now and wake blocked senders.
      std::deque<T> dropped = std::move(queue_);
      queue_.clear();
      lock.unlock();
      not_full_.notify_all();
    }
  }

 private:
  const size_t capacity_;  // Constant after construction.

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;   // Guarded by mu_.
  size_t senders_ = 0;    // Guarded by mu_.
  size_t receivers_ = 0;  // Guarded by mu_.
};

// The sending end of an MpmcChannel. Copies are further senders. Thread-safe.
template <typename T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<MpmcChannel<T>> channel) : channel_(std::move(channel)) {
    if (channel_) channel_->add_sender();
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.channel_) {}
  ChannelSender(ChannelSender&& other) noexcept : channel_(std::move(other.channel_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  // See MpmcChannel::send; false also for an empty sender.
  bool send(T value) const { return channel_ && channel_->send(std::move(value)); }
  // Values queued now; 0 for an empty sender.
  size_t len() const { return channel_ ? channel_->len() : 0; }
  void reset() {
    if (channel_) channel_->drop_sender();
    channel_.reset();
  }

 private:
  std::shared_ptr<MpmcChannel<T>> channel_;
};

// The receiving end of an MpmcChannel. Copies are further receivers. Thread-safe.
template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<MpmcChannel<T>> channel) : channel_(std::move(channel)) {
    if (channel_) channel_->add_receiver();
  }
  ChannelReceiver(const ChannelReceiver& other) : ChannelReceiver(other.channel_) {}
  ChannelReceiver(ChannelReceiver&& other) noexcept : channel_(std::move(other.channel_)) {}
  ChannelReceiver& operator=(ChannelReceiver other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~ChannelReceiver() { reset(); }

  // See MpmcChannel::recv; nothing for an empty receiver.
  std::optional<T> recv() const { return channel_ ? channel_->recv() : std::nullopt; }
  // Values queued now; 0 for an empty receiver.
  size_t len() const { return channel_ ? channel_->len() : 0; }
  void reset() {
    if (channel_) channel_->drop_receiver();
    channel_.reset();
  }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<MpmcChannel<T>> channel_;
};

// A new channel holding at most `capacity` values, with one sender and one receiver.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(size_t capacity) {
  auto channel = std::make_shared<MpmcChannel<T>>(capacity);
  return {ChannelSender<T>(channel), ChannelReceiver<T>(channel)};
}

}  // namespace vorlane::detail
