/*
 * Runs the bounded channel and the one-shot promise between real threads and checks how one side
 * learns that the other is gone. Copies of a handle keep its side of the channel open, so dropping
 * the last sender ends the receive loops after the queue is drained, and dropping the last
 * receiver makes a send fail, even one that is waiting for room.
 */
#include "vorlane/indexer/detail/mpmc_channel.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vorlane/indexer/detail/one_shot.h"

#include "support/test_support.h"

namespace vorlane::detail {
namespace {

// Waits (yielding, with a deadline) until `condition` holds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(MpmcChannelTest, ProducersAndConsumersPassEveryValueOnceThroughASmallChannel) {
  auto [sender, receiver] = bounded_channel<int>(2);
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < 3; ++t) {
    producers.emplace_back([sender = sender, t] {
      for (int i = 0; i < kPerProducer; ++i) {
        EXPECT_TRUE(sender.send(t * kPerProducer + i));
      }
    });
  }
  // Without this reset the channel would stay open and the consumers' loops would wait forever.
  sender.reset();  // the producers hold the remaining senders
  std::vector<std::vector<int>> received(2);
  std::vector<std::thread> consumers;
  for (auto& out : received) {
    // Each consumer fills its own vector, so no lock is needed.
    consumers.emplace_back([receiver = receiver, &out] {
      while (std::optional<int> v = receiver.recv())
        out.push_back(*v);
    });
  }
  for (std::thread& t : producers)
    t.join();
  for (std::thread& t : consumers)
    t.join();
  std::vector<int> all = received[0];
  all.insert(all.end(), received[1].begin(), received[1].end());
  // Arrival order varies between runs; after sorting, value i at index i rules out both losses and
  // duplicates.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(3 * kPerProducer));
  for (int i = 0; i < 3 * kPerProducer; ++i)
    ASSERT_EQ(all[i], i);
  EXPECT_FALSE(receiver.recv().has_value()) << "closed and drained";
}

TEST(MpmcChannelTest, BlockedSenderFailsWhenTheLastReceiverGoes) {
  auto [sender, receiver] = bounded_channel<int>(2);
  // -1 until the third send returns, then 1 for success or 0 for failure.
  std::atomic<int> third{-1};
  std::thread producer([s = sender, &third] {
    EXPECT_TRUE(s.send(1));
    EXPECT_TRUE(s.send(2));
    third = s.send(3) ? 1 : 0;  // blocks while the channel is full
  });
  // Both sends must have gone through before the receiver goes, or they would fail as well.
  ASSERT_TRUE(eventually([&] { return receiver.len() == 2; }));
  receiver.reset();
  producer.join();
  EXPECT_EQ(third.load(), 0);
  EXPECT_FALSE(sender.send(4)) << "no receiver is left";
}

TEST(OneShotTest, DroppedPromiseAnswersWithAnError) {
  std::optional<OneShotFuture<int>> future;
  {
    OneShotPromise<int> promise;
    future.emplace(promise.future());
  }
  EXPECT_THAT(future->wait(),
              IsErrorWith("A segment_updater future did not succeed. This should never happen."));

  OneShotPromise<int> promise;
  OneShotFuture<int> answered = promise.future();
  std::thread answerer([&] { promise.set(42); });
  ASSERT_OK_AND_ASSIGN(const int value, answered.wait());
  EXPECT_EQ(value, 42);
  answerer.join();
}

}  // namespace
}  // namespace vorlane::detail
