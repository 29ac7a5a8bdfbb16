// The shared batches of start_pool.h: a poster works on its own batch and,
// before it returns, waits for the helpers that joined it.
#include "scan/start_pool.h"

#include <algorithm>

namespace hapdis {

StartPool::StartPool() {
  threads_.run = [this](int n, const StartThreads::Task& task, EmScratch& own) { run(n, task, own); };
}

void StartPool::run(int n, const StartThreads::Task& task, EmScratch& own) {
  Batch batch;
  batch.task = &task;
  batch.n = n;
  {
    std::lock_guard lock(mutex_);
    open_.push_back(&batch);
  }
  changed_.notify_all();
  work(batch, own);
  // While the helpers finish their starts, the poster runs starts of other
  // batches, one at a time, so that it is back soon after its last helper.
  std::unique_lock lock(mutex_);
  open_.erase(std::find(open_.begin(), open_.end(), &batch));
  while (batch.helpers != 0) {
    if (!join(lock, own, false)) changed_.wait(lock);
  }
  if (batch.failure) std::rethrow_exception(batch.failure);
}

bool StartPool::run_one(Batch& batch, EmScratch& scratch) {
  const int index = batch.next.fetch_add(1);
  if (index >= batch.n) return false;
  try {
    (*batch.task)(index, scratch);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!batch.failure) batch.failure = std::current_exception();
  }
  return true;
}

void StartPool::work(Batch& batch, EmScratch& scratch) {
  while (run_one(batch, scratch)) {
  }
}

bool StartPool::join(std::unique_lock<std::mutex>& lock, EmScratch& scratch, bool to_the_end) {
  Batch* batch = nullptr;
  for (Batch* posted : open_) {
    if (posted->next.load() < posted->n) {
      batch = posted;
      break;
    }
  }
  if (batch == nullptr) return false;
  ++batch->helpers;
  lock.unlock();
  if (to_the_end) {
    work(*batch, scratch);
  } else {
    run_one(*batch, scratch);
  }
  lock.lock();
  if (--batch->helpers == 0) changed_.notify_all();
  return true;
}

void StartPool::help(EmScratch& scratch) {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (!join(lock, scratch, true)) changed_.wait(lock);
  }
}

bool StartPool::help_one(EmScratch& scratch) {
  std::unique_lock lock(mutex_);
  return join(lock, scratch, false);
}

void StartPool::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
}

}  // namespace hapdis
