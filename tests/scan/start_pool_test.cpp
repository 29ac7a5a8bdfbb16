// The shared EM starts of a scan: every index of a batch runs once, no scratch
// is used by two threads at a time, batches of several posters are helped at
// once, a task's exception comes back to its poster, and a closed pool leaves
// each poster to run its batch alone.
#include "scan/start_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hapdis {
namespace {

// Counts the calls of each index, and flags a scratch in use twice at once.
struct Calls {
  explicit Calls(int n) : of_index(static_cast<std::size_t>(n)) {}
  std::vector<std::atomic<int>> of_index;
  std::mutex mutex;
  std::map<const EmScratch*, int> in_use;
  std::atomic<bool> shared_scratch{false};
  std::atomic<int> on_own{0};  // calls on the poster's own scratch

  void task(int index, EmScratch& scratch, const EmScratch& own) {
    {
      std::lock_guard lock(mutex);
      if (in_use[&scratch]++ != 0) shared_scratch = true;
    }
    if (&scratch == &own) ++on_own;
    ++of_index[static_cast<std::size_t>(index)];
    std::this_thread::yield();
    std::lock_guard lock(mutex);
    --in_use[&scratch];
  }
};

// Helpers either stay (help) or come and go a start at a time (help_one, as
// a scan's worker does between its pairs).
TEST(StartPool, HelpersShareTheBatchesOfSeveralPosters) {
  for (const int helpers : {0, 1, 6}) {
    StartPool pool;
    std::atomic<bool> posting{true};
    std::vector<std::thread> helping;
    for (int t = 0; t < helpers; ++t) {
      if (t % 2 == 0) {
        helping.emplace_back([&] {
          EmScratch scratch;
          pool.help(scratch);
        });
      } else {
        helping.emplace_back([&] {
          EmScratch scratch;
          while (posting) {
            if (!pool.help_one(scratch)) std::this_thread::yield();
          }
        });
      }
    }
    std::vector<std::thread> posters;
    std::atomic<bool> wrong{false};
    for (int poster = 0; poster < 3; ++poster) {
      posters.emplace_back([&] {
        EmScratch own;
        for (const int n : {0, 1, 9, 100}) {  // fewer and more indices than threads, batch after batch
          Calls calls(n);
          pool.threads().run(n, [&](int index, EmScratch& scratch) { calls.task(index, scratch, own); }, own);
          for (int i = 0; i < n; ++i) wrong = wrong || calls.of_index[static_cast<std::size_t>(i)] != 1;
          wrong = wrong || calls.shared_scratch;
          if (helpers == 0) wrong = wrong || calls.on_own != n;  // nobody else to run them
        }
      });
    }
    for (std::thread& poster : posters) poster.join();
    posting = false;
    pool.close();
    for (std::thread& helper : helping) helper.join();
    EXPECT_FALSE(wrong) << helpers << " helpers";
  }
}

TEST(StartPool, ATaskExceptionReachesItsPosterAndThePoolGoesOn) {
  StartPool pool;
  std::thread helper([&] {
    EmScratch scratch;
    pool.help(scratch);
  });
  EmScratch own;
  std::atomic<int> done{0};
  EXPECT_THROW(pool.threads().run(20,
                                  [&](int index, EmScratch&) {
                                    if (index == 13) throw std::runtime_error("start 13");
                                    ++done;
                                  },
                                  own),
               std::runtime_error);
  EXPECT_EQ(done, 19);  // the other indices still ran
  done = 0;
  pool.threads().run(5, [&](int, EmScratch&) { ++done; }, own);
  EXPECT_EQ(done, 5);
  pool.close();
  helper.join();
}

TEST(StartPool, AfterCloseAPosterRunsItsBatchAlone) {
  StartPool pool;
  pool.close();
  EmScratch unused;
  pool.help(unused);  // returns at once
  EmScratch own;
  Calls calls(7);
  pool.threads().run(7, [&](int index, EmScratch& scratch) { calls.task(index, scratch, own); }, own);
  EXPECT_EQ(calls.on_own, 7);
}

// Between two starts of its own batch, a poster runs a start of a batch of
// lower rank. Poster A (rank 5) holds its first start until B (rank 0) has
// posted and begun its own first start, which in turn holds until B's second
// start has run: only A can run it, and A must do so before its own second.
TEST(StartPool, APosterRunsTheStartsOfAMoreUrgentBatchBetweenItsOwn) {
  StartPool pool;
  std::atomic<bool> b_began{false}, b_second_ran{false};
  std::atomic<bool> a_second_before_b{false}, timed_out{false};
  EmScratch own_a, own_b;
  const EmScratch* second_b_on = nullptr;
  const auto until = [&](const std::atomic<bool>& flag) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag) {
      if (std::chrono::steady_clock::now() > give_up) {
        timed_out = true;
        return;
      }
      std::this_thread::yield();
    }
  };
  std::thread a([&] {
    StartPool::set_rank(5);
    pool.threads().run(3, [&](int index, EmScratch&) {
      if (index == 0) until(b_began);
      if (index == 1 && !b_second_ran) a_second_before_b = true;
    }, own_a);
  });
  std::thread b([&] {
    StartPool::set_rank(0);
    pool.threads().run(2, [&](int index, EmScratch& scratch) {
      if (index == 0) {
        b_began = true;
        until(b_second_ran);
      } else {
        second_b_on = &scratch;
        b_second_ran = true;
      }
    }, own_b);
  });
  a.join();
  b.join();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(second_b_on, &own_a);
  EXPECT_FALSE(a_second_before_b);
}

}  // namespace
}  // namespace hapdis
