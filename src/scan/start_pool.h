// The random starts of the pairs in progress, open to the scan's idle
// threads: a thread with no pair left to take (or one of the threads beyond
// the number of pairs) runs starts of the batches that other pairs' EMs post,
// so that the last pairs of a scan, or a single large pair, use every thread.
// The estimates do not depend on it: the starts of a batch are independent,
// and the best is chosen by loglik and start index.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "core/em_converge.h"

namespace hapdis {

class StartPool {
 public:
  StartPool();
  StartPool(const StartPool&) = delete;
  StartPool& operator=(const StartPool&) = delete;

  // For EmSettings::threads: valid while the pool lives.
  const StartThreads& threads() const { return threads_; }

  // Runs starts of posted batches on the calling thread, with `scratch`,
  // until close() (at once if it was called).
  void help(EmScratch& scratch);
  // Runs one start of a posted batch on the calling thread, with `scratch`;
  // false when no batch had a start left to hand out.
  bool help_one(EmScratch& scratch);
  // help() returns, at once or after the batch it is on; later batches run
  // on their posters and on threads that call help_one. Called once no pair
  // is left to begin.
  void close();

 private:
  struct Batch {
    const StartThreads::Task* task;
    int n;
    std::atomic<int> next{0};     // the next index to hand out
    int helpers = 0;              // threads other than the poster on it
    std::exception_ptr failure;   // the first exception of its tasks
  };
  void run(int n, const StartThreads::Task& task, EmScratch& own);
  bool run_one(Batch& batch, EmScratch& scratch);  // runs the next index; false when none was left
  void work(Batch& batch, EmScratch& scratch);     // runs indices until none are left
  // With the lock held: joins the earliest posted batch with indices left and
  // runs one of them (or all that are left), the lock released meanwhile;
  // false when there was none.
  bool join(std::unique_lock<std::mutex>& lock, EmScratch& scratch, bool to_the_end);

  std::mutex mutex_;
  std::condition_variable changed_;  // a batch was posted, a helper left one, or the pool closes
  std::vector<Batch*> open_;          // batches whose poster still hands out indices
  bool closing_ = false;
  StartThreads threads_;
};

}  // namespace hapdis
