// The shared EM starts of a scan: every index of a batch runs once, no scratch
// is used by two threads at a time, batches of several posters are helped at
// once, a task's exception comes back to its poster, and a closed pool leaves
// each poster to run its batch alone.
#include "scan/start_pool.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace hapdis
