// The one executor of a run: a fixed set of threads (a oneTBB task arena,
// made once) on which every parallel step runs: the loops of the readers and
// of the EM's starts, the ordered pipeline of the pairs, and the read-ahead
// of the next block of a streamed file. Nothing else in the program starts a
// thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

namespace hapdis {

class Executor {
 public:
  // An executor of `threads` threads, the calling thread among them (at
  // least 1), or of as many as could be started when the system refuses some
  // (too little address space for their stacks): threads() says how many.
  // All are started here, before the run's memory is taken. Throws
  // std::bad_alloc when even the executor's own tables cannot be had.
  explicit Executor(int threads);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  int threads() const { return threads_; }

  // The index of the calling thread among the executor's, from 0 to
  // threads() - 1, for per-thread scratch: no two tasks running at once on
  // the executor share an index. 0 outside the executor.
  static int thread_index();

  // Calls task(i) for every i in [0, n) on the executor's threads and returns
  // when all have returned, rethrowing the first exception of a task. While
  // it waits, the calling thread runs only these tasks, so that a loop nested
  // in a step of a pipeline returns as soon as its own tasks are done.
  void parallel_for(std::size_t n, const std::function<void(std::size_t)>& task);

  // An ordered pipeline with at most `in_flight` items at once: next(item)
  // fills the next item, one call at a time, and returns false at the end;
  // work(item) runs on any thread, several items at once; done(item) is called
  // one item at a time, in the order next filled them. Items are reused
  // (in_flight of them), so that their buffers are. The first exception of a
  // step stops the pipeline and is rethrown here.
  template <typename Item>
  void ordered(std::size_t in_flight, const std::function<bool(Item&)>& next, const std::function<void(Item&)>& work,
               const std::function<void(Item&)>& done);

  // Sorts items by their operator< on the executor's threads. Where no two
  // items are equal the order is std::sort's, whatever the thread count.
  template <typename T>
  void sort(std::vector<T>& items) {
    if (threads_ == 1) {
      std::sort(items.begin(), items.end());
      return;
    }
    execute([&] { oneapi::tbb::parallel_sort(items.begin(), items.end()); });
  }

  // A task run on the executor's threads while the caller goes on (the
  // read-ahead of a file); join() waits for it and rethrows its exception.
  // With one thread it runs when join() is called.
  class Background {
   public:
    explicit Background(Executor& executor, std::function<void()> task);
    ~Background();  // joins, dropping an exception join() was not asked for
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void join();

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

 private:
  void execute(const std::function<void()>& body);
  int threads_;
  // The first exception of the steps of a parallel call, caught in the step:
  // none may leave a step into oneTBB, whose frames the unwinder of a
  // program that links the C++ runtime in cannot pass (the process ends).
  class Failure {
   public:
    // Runs step; false when it or an earlier step failed.
    template <typename Step>
    bool run(Step&& step) {
      if (failed_.load(std::memory_order_relaxed)) return false;
      try {
        step();
        return true;
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!first_) first_ = std::current_exception();
        failed_ = true;
        return false;
      }
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() const {
      if (first_) std::rethrow_exception(first_);
    }

   private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr first_;
  };
  struct Arena;
  std::unique_ptr<Arena> arena_;
};

template <typename Item>
void Executor::ordered(std::size_t in_flight, const std::function<bool(Item&)>& next,
                       const std::function<void(Item&)>& work, const std::function<void(Item&)>& done) {
  in_flight = std::max<std::size_t>(1, in_flight);
  if (threads_ == 1) {
    Item item;
    while (next(item)) {
      work(item);
      done(item);
    }
    return;
  }
  // The items leave the last step in order and the pipeline holds at most
  // in_flight of them, so that item k + in_flight is filled only after item k
  // has left: slot k % in_flight is free again by then.
  std::vector<Item> slots(in_flight);
  std::size_t filled = 0;
  // After a failure no item is filled, worked on or done; the items on
  // their way pass through.
  Failure failure;
  execute([&] {
    oneapi::tbb::parallel_pipeline(
        in_flight,
        oneapi::tbb::make_filter<void, Item*>(oneapi::tbb::filter_mode::serial_in_order,
                                              [&](oneapi::tbb::flow_control& control) -> Item* {
                                                Item& item = slots[filled % in_flight];
                                                bool more = false;
                                                if (!failure.run([&] { more = next(item); }) || !more) {
                                                  control.stop();
                                                  return nullptr;
                                                }
                                                ++filled;
                                                return &item;
                                              }) &
            oneapi::tbb::make_filter<Item*, Item*>(oneapi::tbb::filter_mode::parallel, [&](Item* item) {
              failure.run([&] { work(*item); });
              return item;
            }) &
            oneapi::tbb::make_filter<Item*, void>(oneapi::tbb::filter_mode::serial_in_order,
                                                  [&](Item* item) { failure.run([&] { done(*item); }); }));
  });
  failure.rethrow();
}

}  // namespace hapdis
