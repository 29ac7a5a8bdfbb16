// The executor's arena, its parallel loop and its background tasks.
#include "exec/executor.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

namespace hapdis {

struct Executor::Arena {
  // oneTBB caps every arena at the machine's processors unless told
  // otherwise; -t asks for exactly this many threads.
  oneapi::tbb::global_control allowed;
  oneapi::tbb::task_arena arena;
  explicit Arena(int threads)
      : allowed(oneapi::tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads)),
        arena(threads) {}
};

Executor::Executor(int threads) : threads_(std::max(1, threads)), arena_(std::make_unique<Arena>(threads_)) {}

Executor::~Executor() = default;

int Executor::thread_index() {
  const int index = oneapi::tbb::this_task_arena::current_thread_index();
  return index == oneapi::tbb::task_arena::not_initialized ? 0 : index;
}

void Executor::execute(const std::function<void()>& body) { arena_->arena.execute(body); }

void Executor::parallel_for(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  if (n == 1 || threads_ == 1) {
    for (std::size_t i = 0; i < n; ++i) task(i);
    return;
  }
  execute([&] {
    oneapi::tbb::this_task_arena::isolate([&] {
      // One task an index: the tasks of a loop here (blocks of a file, starts
      // of an EM) are few and each long.
      oneapi::tbb::parallel_for(
          oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
          [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) task(i);
          },
          oneapi::tbb::simple_partitioner());
    });
  });
}

struct Executor::Background::State {
  Executor& executor;
  oneapi::tbb::task_group group;
  std::function<void()> task;
  bool joined = false;
  explicit State(Executor& owner) : executor(owner) {}
};

Executor::Background::Background(Executor& executor, std::function<void()> task)
    : state_(std::make_unique<State>(executor)) {
  state_->task = std::move(task);
  State& state = *state_;
  if (executor.threads() > 1) executor.execute([&] { state.group.run([&state] { state.task(); }); });
}

void Executor::Background::join() {
  if (state_->joined) return;
  state_->joined = true;
  State& state = *state_;
  if (state.executor.threads() == 1) {
    state.task();
    return;
  }
  state.executor.execute([&] { state.group.wait(); });
}

Executor::Background::~Background() {
  if (!state_ || state_->joined) return;
  try {
    join();
  } catch (...) {
    // The caller is leaving on an error of its own, which it reports.
  }
}

}  // namespace hapdis
