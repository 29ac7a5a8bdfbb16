// The executor's arena, its parallel loop and its background tasks.
#include "exec/executor.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

namespace hapdis {

namespace {

// The stack of each thread: the work of a thread lives on the heap (the
// tests pass with stacks of 256 kB), and a smaller stack leaves more of a
// limited address space (ulimit -v) to the data.
constexpr std::size_t THREAD_STACK = std::size_t{2} << 20;

// How many of `wanted` threads the system lets this process start now, each
// with a stack of THREAD_STACK: they are started, wait until the last one
// was tried, and end. oneTBB ends the process when a thread of its own
// cannot start, so the count is taken before it starts any.
int startable_threads(int wanted) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  } gate;
  const auto wait = [](void* argument) -> void* {
    Gate& g = *static_cast<Gate*>(argument);
    std::unique_lock lock(g.mutex);
    g.opened.wait(lock, [&] { return g.open; });
    return nullptr;
  };
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setstacksize(&attributes, THREAD_STACK);
  std::vector<pthread_t> started;
  for (int t = 0; t < wanted; ++t) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, wait, &gate) != 0) break;
    started.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  return static_cast<int>(started.size());
}

}  // namespace

struct Executor::Arena {
  // oneTBB caps every arena at the machine's processors unless told
  // otherwise; -t asks for exactly this many threads.
  oneapi::tbb::global_control allowed;
  oneapi::tbb::global_control stack;
  oneapi::tbb::task_arena arena;
  explicit Arena(int threads)
      : allowed(oneapi::tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads)),
        stack(oneapi::tbb::global_control::thread_stack_size, THREAD_STACK),
        arena(threads) {}
};

Executor::Executor(int threads) : threads_(std::max(1, threads)) {
  if (threads_ == 1) return;  // the calling thread alone: no arena
  threads_ = 1 + startable_threads(threads_ - 1);
  if (threads_ == 1) return;
  // Too little memory for oneTBB's own tables: the calling thread alone.
  try {
    arena_ = std::make_unique<Arena>(threads_);
    // Every thread starts now, while the address space holds their stacks:
    // each task waits (a moment at most) until all have begun.
    std::mutex mutex;
    std::condition_variable all_came;
    int arrived = 0;
    const int all = threads_;
    execute([&] {
      oneapi::tbb::parallel_for(
          oneapi::tbb::blocked_range<int>(0, all, 1),
          [&](const oneapi::tbb::blocked_range<int>&) {
            // A task a thread: none leaves before all have come, but for a
            // thread that never comes.
            std::unique_lock lock(mutex);
            if (++arrived == all) all_came.notify_all();
            all_came.wait_for(lock, std::chrono::seconds(1), [&] { return arrived == all; });
          },
          oneapi::tbb::simple_partitioner());
    });
  } catch (const std::bad_alloc&) {
    arena_.reset();
    threads_ = 1;
  }
}

Executor::~Executor() = default;

int Executor::thread_index() {
  const int index = oneapi::tbb::this_task_arena::current_thread_index();
  return index == oneapi::tbb::task_arena::not_initialized ? 0 : index;
}

void Executor::execute(const std::function<void()>& body) {
  if (!arena_) {
    body();
    return;
  }
  // The body's exception is rethrown here, not through the arena (Failure).
  Failure failure;
  arena_->arena.execute([&] { failure.run(body); });
  failure.rethrow();
}

void Executor::parallel_for(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  if (n == 1 || threads_ == 1) {
    for (std::size_t i = 0; i < n; ++i) task(i);
    return;
  }
  // After a failure the tasks not begun are passed over.
  Failure failure;
  execute([&] {
    oneapi::tbb::this_task_arena::isolate([&] {
      // One task an index: the tasks of a loop here (blocks of a file, starts
      // of an EM) are few and each long.
      oneapi::tbb::parallel_for(
          oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
          [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) failure.run([&] { task(i); });
          },
          oneapi::tbb::simple_partitioner());
    });
  });
  failure.rethrow();
}

struct Executor::Background::State {
  Executor& executor;
  oneapi::tbb::task_group group;
  std::function<void()> task;
  Failure failure;  // the task's exception, rethrown by join
  bool joined = false;
  explicit State(Executor& owner) : executor(owner) {}
};

Executor::Background::Background(Executor& executor, std::function<void()> task)
    : state_(std::make_unique<State>(executor)) {
  state_->task = std::move(task);
  State& state = *state_;
  if (executor.threads() > 1) {
    executor.execute([&] { state.group.run([&state] { state.failure.run(state.task); }); });
  }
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
  state.failure.rethrow();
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
