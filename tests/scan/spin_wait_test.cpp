// The scan's spinning lock and event count, on both of their paths: waits
// shorter than the spin, and waits long enough that the waiter sleeps.
#include "scan/spin_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace hapdis {
namespace {

// Every increment under the lock counts, whether the waiters got the lock
// while spinning or after sleeping (a holder that keeps it for ten spins).
TEST(SpinLock, KeepsOutEveryOtherThreadWhetherItsWaitersSpinOrSleep) {
  for (const auto hold : {std::chrono::microseconds{0}, 10 * SPIN}) {
    SpinLock lock;
    long count = 0;
    const int threads = 6, rounds = hold.count() == 0 ? 20000 : 20;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int r = 0; r < rounds; ++r) {
          std::lock_guard guard(lock);
          const long seen = count;
          if (hold.count() > 0) std::this_thread::sleep_for(hold);
          count = seen + 1;
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(count, static_cast<long>(threads) * rounds) << "holding " << hold.count() << " us";
  }
}

// A consumer that waits for each of a producer's notifications, the producer
// pausing for no time or for longer than the spin, sees every value: a lost
// wake-up would leave it waiting (the test's timeout).
TEST(EventCount, AWaiterReturnsAfterEveryNotificationSinceItsKey) {
  for (const auto pause : {std::chrono::microseconds{0}, 3 * SPIN}) {
    EventCount changed;
    std::atomic<int> value{0};
    std::atomic<int> taken{0};
    const int last = pause.count() == 0 ? 20000 : 30;
    std::thread consumer([&] {
      for (int want = 1; want <= last; ++want) {
        for (;;) {
          const std::uint32_t key = changed.key();
          if (value.load() >= want) break;
          changed.wait(key);
        }
        taken = want;
      }
    });
    for (int v = 1; v <= last; ++v) {
      while (taken.load() < v - 1) std::this_thread::yield();
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      value = v;
      changed.notify();
    }
    consumer.join();
    EXPECT_EQ(taken.load(), last) << "pausing " << pause.count() << " us";
  }
}

}  // namespace
}  // namespace hapdis
