// Helper threads that run the random starts of one pair's EM together, for a
// scan with fewer pairs than threads (a single large pair leaves the others
// idle). The estimate does not depend on them: the starts of a batch are
// independent, and the best is chosen by loglik and start index.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/em_converge.h"

namespace hapdis {

class StartPool {
 public:
  // lanes - 1 helper threads; the thread that calls run is lane 0.
  explicit StartPool(int lanes);
  ~StartPool();
  StartPool(const StartPool&) = delete;
  StartPool& operator=(const StartPool&) = delete;

  // For EmSettings::threads: valid while the pool lives.
  const StartThreads& threads() const { return threads_; }

 private:
  using Task = std::function<void(int index, int lane)>;
  void run(int n, const Task& task);
  void work(int lane);  // takes indices of the current task until none are left
  void help(int lane);  // a helper thread's loop

  std::mutex mutex_;
  std::condition_variable wake_;  // a task arrived, or the pool closes
  std::condition_variable done_;  // the last helper finished the task
  const Task* task_ = nullptr;
  int n_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;                  // helpers still on the current task
  std::uint64_t generation_ = 0;  // tasks handed out
  bool closing_ = false;
  std::exception_ptr failure_;    // the first exception of a task's index
  std::vector<std::thread> helpers_;
  StartThreads threads_;
};

}  // namespace hapdis
