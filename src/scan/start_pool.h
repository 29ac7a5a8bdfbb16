// The random starts of the pairs in progress, open to the scan's idle
// threads: a thread with no pair left to take (or one of the threads beyond
// the number of pairs) runs starts of the batches that other pairs' EMs post,
// so that the last pairs of a scan, or a single large pair, use every thread.
// Every thread, a poster between the starts of its own batch too, takes the
// next start from the most urgent batch: that of the pair taken first. The
// estimates do not depend on it: the starts of a batch are independent, and
// the best is chosen by loglik and start index.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "core/em_converge.h"
#include "scan/spin_wait.h"

namespace hapdis {

class StartPool {
 public:
  StartPool();
  StartPool(const StartPool&) = delete;
  StartPool& operator=(const StartPool&) = delete;

  // For EmSettings::threads: valid while the pool lives.
  const StartThreads& threads() const { return threads_; }

  // The rank of the batches the calling thread posts from now on: the lower
  // the more urgent. The scan gives each pair its place in the order the
  // pairs are taken. Otherwise the pair taken first, while every other
  // thread is busy with a pair of its own, runs its batches on its own thread
  // alone: on hla.demo (its costliest pair), 13 of the run's 15 ms on 15
  // threads.
  static void set_rank(std::size_t rank);

  // Runs starts of posted batches on the calling thread, one at a time and
  // each from the most urgent batch, with `scratch`, until close() (at once
  // if it was called).
  void help(EmScratch& scratch);
  // Runs one start of the most urgent posted batch on the calling thread,
  // with `scratch`; false when no batch had a start left to hand out.
  bool help_one(EmScratch& scratch);
  // help() returns, at once or after the start it is on; later batches run
  // on their posters and on threads that call help_one. Called once no pair
  // is left to begin.
  void close();

 private:
  struct Batch {
    const StartThreads::Task* task;
    int n;
    std::size_t rank;             // the poster's rank when it posted
    std::atomic<int> next{0};     // the next index to hand out
    int helpers = 0;              // threads other than the poster on it
    std::exception_ptr failure;   // the first exception of its tasks
  };
  void run(int n, const StartThreads::Task& task, EmScratch& own);
  bool run_one(Batch& batch, EmScratch& scratch);  // runs the next index; false when none was left
  // With the lock held: the open batch of lowest rank (the earliest posted
  // among equals) with indices left, or null.
  Batch* most_urgent();
  // With the lock held: joins the most urgent batch and runs one of its
  // indices, the lock released meanwhile; false when there was none.
  bool join(std::unique_lock<SpinLock>& lock, EmScratch& scratch);
  // With the lock held: join(), or when there was nothing to join, waits
  // (the lock released) until the batches change.
  void join_or_wait(std::unique_lock<SpinLock>& lock, EmScratch& scratch);

  SpinLock lock_;
  EventCount changed_;        // a batch was posted, a helper left one, or the pool closes
  std::vector<Batch*> open_;  // batches whose poster still hands out indices
  bool closing_ = false;
  StartThreads threads_;
};

}  // namespace hapdis
