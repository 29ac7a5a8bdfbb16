// The helper threads of one pair's EM starts: every index once, no lane
// twice at a time, a task's exception back on the caller, and the pool
// reusable for many batches.
#include "scan/start_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace hapdis {
namespace {

TEST(StartPool, EveryIndexOnceOnDistinctLanes) {
  for (const int lanes : {1, 2, 7}) {
    StartPool pool(lanes);
    const StartThreads& threads = pool.threads();
    ASSERT_EQ(threads.lanes, lanes);
    for (const int n : {0, 1, 9, 100}) {  // fewer and more indices than lanes, run after run
      std::vector<std::atomic<int>> calls(static_cast<std::size_t>(n));
      std::vector<std::atomic<int>> on_lane(static_cast<std::size_t>(lanes));
      std::atomic<bool> shared_lane{false}, bad_lane{false};
      threads.run(n, [&](int index, int lane) {
        if (lane < 0 || lane >= lanes) {
          bad_lane = true;
          return;
        }
        if (on_lane[static_cast<std::size_t>(lane)].fetch_add(1) != 0) shared_lane = true;
        ++calls[static_cast<std::size_t>(index)];
        --on_lane[static_cast<std::size_t>(lane)];
      });
      EXPECT_FALSE(bad_lane) << lanes << " lanes";
      EXPECT_FALSE(shared_lane) << lanes << " lanes";
      for (int i = 0; i < n; ++i) EXPECT_EQ(calls[static_cast<std::size_t>(i)], 1) << "index " << i;
    }
  }
}

TEST(StartPool, ATaskExceptionReachesTheCallerAndThePoolGoesOn) {
  StartPool pool(4);
  std::atomic<int> done{0};
  EXPECT_THROW(pool.threads().run(20,
                                  [&](int index, int) {
                                    if (index == 13) throw std::runtime_error("start 13");
                                    ++done;
                                  }),
               std::runtime_error);
  EXPECT_EQ(done, 19);  // the other indices still ran
  done = 0;
  pool.threads().run(5, [&](int, int) { ++done; });
  EXPECT_EQ(done, 5);
}

}  // namespace
}  // namespace hapdis
