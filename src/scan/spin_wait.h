// A lock and a wait for the scan's threads that spin for a moment before they
// sleep. Where the scheduler places a woken thread on a busy processor (as
// the schedulers of some virtual machines do), a thread that sleeps on a
// futex may wait milliseconds before it runs again: fifteen threads that
// contend for a mutex, or wait on a condition variable between the batches
// of EM starts, then lose more time than many pairs take. A waiter here
// spins for up to SPIN, yielding the processor at each turn so that a thread
// sharing it goes on, and only then sleeps; short waits, as between the
// batches of a small pair, are over before it sleeps, and a long wait costs
// a fifth of a millisecond of spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace hapdis {

inline constexpr std::chrono::microseconds SPIN{200};

// A mutex for short critical sections (Lockable, for std::unique_lock).
class SpinLock {
 public:
  void lock() {
    if (try_lock()) return;
    const auto spin_end = std::chrono::steady_clock::now() + SPIN;
    while (std::chrono::steady_clock::now() < spin_end) {
      std::this_thread::yield();
      if (try_lock()) return;
    }
    // Held, and now marked as awaited: the holder's unlock wakes a sleeper.
    while (state_.exchange(AWAITED, std::memory_order_acquire) != FREE) state_.wait(AWAITED);
  }
  bool try_lock() {
    int expected = FREE;
    return state_.compare_exchange_strong(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(FREE, std::memory_order_release) == AWAITED) state_.notify_one();
  }

 private:
  static constexpr int FREE = 0, HELD = 1, AWAITED = 2;
  std::atomic<int> state_{FREE};
};

// An event count: a thread takes key(), checks its condition, and when that
// does not hold yet, wait(key) returns once notify() has been called since
// the key was taken. notify() is one atomic addition while nobody sleeps; a
// sleeper waits on the count itself (a futex), so that the threads one
// notification wakes do not then queue for a mutex.
class EventCount {
 public:
  std::uint32_t key() const { return count_.load(std::memory_order_seq_cst); }

  void notify() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) count_.notify_all();
  }

  void wait(std::uint32_t key) {
    const auto spin_end = std::chrono::steady_clock::now() + SPIN;
    while (count_.load(std::memory_order_acquire) == key) {
      if (std::chrono::steady_clock::now() >= spin_end) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (count_.load(std::memory_order_seq_cst) == key) count_.wait(key, std::memory_order_seq_cst);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        return;
      }
      std::this_thread::yield();
    }
  }

 private:
  std::atomic<std::uint32_t> count_{0};
  std::atomic<int> sleepers_{0};
};

}  // namespace hapdis
