// The helper threads of start_pool.h: each task wakes every helper, the
// calling thread works too, and run returns once all helpers are back.
#include "scan/start_pool.h"

#include <utility>

namespace hapdis {

StartPool::StartPool(int lanes) {
  threads_.lanes = lanes < 1 ? 1 : lanes;
  threads_.run = [this](int n, const Task& task) { run(n, task); };
  helpers_.reserve(static_cast<std::size_t>(threads_.lanes - 1));
  for (int lane = 1; lane < threads_.lanes; ++lane) helpers_.emplace_back([this, lane] { help(lane); });
}

StartPool::~StartPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void StartPool::run(int n, const Task& task) {
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    n_ = n;
    next_ = 0;
    busy_ = static_cast<int>(helpers_.size());
    ++generation_;
  }
  wake_.notify_all();
  work(0);
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void StartPool::work(int lane) {
  for (;;) {
    const int index = next_.fetch_add(1);
    if (index >= n_) return;
    try {
      (*task_)(index, lane);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void StartPool::help(int lane) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || generation_ != seen; });
      if (closing_) return;
      seen = generation_;
    }
    work(lane);
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace hapdis
