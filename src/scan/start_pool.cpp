// The shared batches of start_pool.h: a poster works on its own batch, or on
// a more urgent one, and before it returns waits for the helpers that joined
// it.
#include "scan/start_pool.h"

#include <algorithm>
#include <mutex>

namespace hapdis {

namespace {
thread_local std::size_t posting_rank = 0;
}  // namespace

void StartPool::set_rank(std::size_t rank) { posting_rank = rank; }

StartPool::StartPool() {
  threads_.run = [this](int n, const StartThreads::Task& task, EmScratch& own) { run(n, task, own); };
}

void StartPool::run(int n, const StartThreads::Task& task, EmScratch& own) {
  Batch batch;
  batch.task = &task;
  batch.n = n;
  batch.rank = posting_rank;
  std::unique_lock lock(lock_);
  open_.push_back(&batch);
  changed_.notify();
  // The poster runs its own starts, or one of a batch of lower rank whenever
  // one has starts left.
  while (batch.next.load() < batch.n) {
    const Batch* urgent = most_urgent();
    if (urgent != nullptr && urgent->rank < batch.rank) {
      join(lock, own);
      continue;
    }
    lock.unlock();
    run_one(batch, own);
    lock.lock();
  }
  // While the helpers finish their starts, the poster runs starts of other
  // batches, one at a time, so that it is back soon after its last helper.
  open_.erase(std::find(open_.begin(), open_.end(), &batch));
  while (batch.helpers != 0) join_or_wait(lock, own);
  if (batch.failure) std::rethrow_exception(batch.failure);
}

bool StartPool::run_one(Batch& batch, EmScratch& scratch) {
  const int index = batch.next.fetch_add(1);
  if (index >= batch.n) return false;
  try {
    (*batch.task)(index, scratch);
  } catch (...) {
    std::lock_guard lock(lock_);
    if (!batch.failure) batch.failure = std::current_exception();
  }
  return true;
}

StartPool::Batch* StartPool::most_urgent() {
  Batch* batch = nullptr;
  for (Batch* posted : open_) {
    if (posted->next.load() < posted->n && (batch == nullptr || posted->rank < batch->rank)) batch = posted;
  }
  return batch;
}

bool StartPool::join(std::unique_lock<SpinLock>& lock, EmScratch& scratch) {
  Batch* batch = most_urgent();
  if (batch == nullptr) return false;
  ++batch->helpers;
  lock.unlock();
  run_one(*batch, scratch);
  lock.lock();
  if (--batch->helpers == 0) changed_.notify();
  return true;
}

void StartPool::join_or_wait(std::unique_lock<SpinLock>& lock, EmScratch& scratch) {
  const std::uint32_t key = changed_.key();
  if (join(lock, scratch)) return;
  lock.unlock();
  changed_.wait(key);
  lock.lock();
}

void StartPool::help(EmScratch& scratch) {
  std::unique_lock lock(lock_);
  while (!closing_) join_or_wait(lock, scratch);
}

bool StartPool::help_one(EmScratch& scratch) {
  std::unique_lock lock(lock_);
  return join(lock, scratch);
}

void StartPool::close() {
  {
    std::lock_guard lock(lock_);
    closing_ = true;
  }
  changed_.notify();
}

}  // namespace hapdis
