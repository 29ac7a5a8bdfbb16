// The executor: its loop, its ordered pipeline, its per-thread indices and
// its background task, on several threads.
#include "exec/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace hapdis {
namespace {

// A little work, so that tasks overlap on several threads.
std::uint64_t spin(std::uint64_t rounds) {
  volatile std::uint64_t x = 1;
  for (std::uint64_t i = 0; i < rounds; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

// Each task marks the index of its thread busy while it runs: two tasks
// running at once on one index would find the mark already set.
class IndexUse {
 public:
  explicit IndexUse(int threads) : busy_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(threads))),
                                   threads_(threads) {}
  void enter() {
    const int index = Executor::thread_index();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, threads_);
    if (busy_[static_cast<std::size_t>(index)].exchange(true)) shared_ = true;
  }
  void leave() { busy_[static_cast<std::size_t>(Executor::thread_index())] = false; }
  bool shared() const { return shared_; }

 private:
  std::unique_ptr<std::atomic<bool>[]> busy_;
  int threads_;
  std::atomic<bool> shared_{false};
};

TEST(Executor, ParallelForRunsEveryIndexOnceOnIndicesOfItsOwn) {
  for (const int threads : {1, 2, 4, 9}) {
    Executor executor(threads);
    EXPECT_EQ(executor.threads(), threads);
    std::vector<std::atomic<int>> runs(500);
    IndexUse use(threads);
    executor.parallel_for(runs.size(), [&](std::size_t i) {
      use.enter();
      spin(2000);
      ++runs[i];
      use.leave();
    });
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << i << ", " << threads << " threads";
    EXPECT_FALSE(use.shared()) << threads << " threads";
  }
}

TEST(Executor, ParallelForRethrowsATasksException) {
  Executor executor(4);
  EXPECT_THROW(executor.parallel_for(100,
                                     [](std::size_t i) {
                                       if (i == 37) throw std::invalid_argument("task 37");
                                       spin(1000);
                                     }),
               std::invalid_argument);
  // The executor goes on working after a failed loop.
  std::atomic<int> done{0};
  executor.parallel_for(10, [&](std::size_t) { ++done; });
  EXPECT_EQ(done, 10);
}

struct Item {
  std::size_t number = 0;
  std::uint64_t value = 0;
  std::vector<std::uint64_t> buffer;  // kept from one use of the item to the next
};

// The items come out in the order they were made, never more than in_flight
// at once, whatever order the threads finish their work in.
TEST(Executor, OrderedDeliversInOrderWithBoundedItems) {
  for (const int threads : {1, 3, 8}) {
    Executor executor(threads);
    const std::size_t in_flight = 5;
    const std::size_t items = 400;
    std::size_t made = 0;
    std::atomic<std::size_t> alive{0};
    std::size_t most_alive = 0;
    std::vector<std::size_t> delivered;
    IndexUse use(threads);
    executor.ordered<Item>(
        in_flight,
        [&](Item& item) {
          if (made == items) return false;
          item.number = made++;
          most_alive = std::max(most_alive, ++alive);
          return true;
        },
        [&](Item& item) {
          use.enter();
          // Unequal work: later items often finish before earlier ones.
          item.value = spin(item.number % 7 == 0 ? 40000 : 500);
          item.buffer.assign(3, item.number);
          use.leave();
        },
        [&](Item& item) {
          delivered.push_back(item.number);
          EXPECT_EQ(item.buffer, std::vector<std::uint64_t>(3, item.number));
          --alive;
        });
    std::vector<std::size_t> expected(items);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    EXPECT_EQ(delivered, expected) << threads << " threads";
    EXPECT_LE(most_alive, in_flight) << threads << " threads";
    EXPECT_FALSE(use.shared()) << threads << " threads";
  }
}

// A loop inside a step of the pipeline (a pair's EM starts) returns when its
// own tasks are done: while the step waits for it, its thread takes no other
// item's step, which would then share the thread's scratch.
TEST(Executor, ALoopInAPipelineStepKeepsItsThreadToItself) {
  const int threads = 6;
  Executor executor(threads);
  IndexUse steps(threads);
  std::size_t made = 0;
  std::vector<std::uint64_t> sums;
  executor.ordered<Item>(
      2 * threads,
      [&](Item& item) {
        if (made == 60) return false;
        item.number = made++;
        return true;
      },
      [&](Item& item) {
        steps.enter();
        std::vector<std::uint64_t> parts(20);
        executor.parallel_for(parts.size(), [&](std::size_t i) { parts[i] = (item.number + 1) * (i + 1) + (spin(3000) & 0); });
        item.value = std::accumulate(parts.begin(), parts.end(), std::uint64_t{0});
        steps.leave();
      },
      [&](Item& item) { sums.push_back(item.value); });
  ASSERT_EQ(sums.size(), 60u);
  for (std::size_t n = 0; n < sums.size(); ++n) EXPECT_EQ(sums[n], (n + 1) * 210) << n;
  EXPECT_FALSE(steps.shared());
}

TEST(Executor, OrderedStopsAtAStepsExceptionAndRethrowsIt) {
  Executor executor(4);
  std::size_t made = 0;
  std::size_t delivered = 0;
  EXPECT_THROW(executor.ordered<Item>(
                   8,
                   [&](Item& item) {
                     item.number = made++;
                     return true;  // endless but for the failure
                   },
                   [&](Item& item) {
                     if (item.number == 50) throw std::runtime_error("item 50");
                   },
                   [&](Item&) { ++delivered; }),
               std::runtime_error);
  EXPECT_LE(delivered, 50u);
}

TEST(Executor, BackgroundTaskRunsBesideTheCallerAndJoinRethrows) {
  for (const int threads : {1, 4}) {
    Executor executor(threads);
    std::atomic<bool> ran{false};
    Executor::Background task(executor, [&] { ran = true; });
    std::atomic<int> done{0};
    executor.parallel_for(8, [&](std::size_t) { ++done; });
    task.join();
    EXPECT_TRUE(ran) << threads << " threads";
    EXPECT_EQ(done, 8);
    Executor::Background failing(executor, [] { throw std::runtime_error("read failed"); });
    EXPECT_THROW(failing.join(), std::runtime_error) << threads << " threads";
  }
}

TEST(Executor, SortLeavesDistinctItemsInTheOrderOfStdSort) {
  // (p-value, index) pairs as the q-values sort them: many p-values tied
  // (1, 0, NA-free repeats), every pair distinct by its index.
  Executor one(1), four(4);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{17}, std::size_t{5000},
                              std::size_t{300000}}) {
    SCOPED_TRACE(std::to_string(n) + " items");
    std::mt19937_64 random(n);
    std::vector<std::pair<double, std::size_t>> items;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t draw = random() % 10;
      const double p = draw == 0 ? 1.0 : draw == 1 ? 0.0 : draw < 5 ? 0.5 : static_cast<double>(random() % 1000) / 999.0;
      items.emplace_back(p, k);
    }
    std::shuffle(items.begin(), items.end(), random);
    std::vector<std::pair<double, std::size_t>> expected = items;
    std::sort(expected.begin(), expected.end());
    for (Executor* executor : {&one, &four}) {
      std::vector<std::pair<double, std::size_t>> got = items;
      executor->sort(got);
      EXPECT_TRUE(got == expected) << executor->threads() << " threads";
    }
  }
}

}  // namespace
}  // namespace hapdis
