// Threads that cannot be started: with the address space limited so that no
// thread stack can be mapped, an executor asked for several threads runs on
// the calling thread alone, with the same results, never std::terminate.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <vector>

#include "exec/executor.h"

namespace {

using namespace hapdis;

// Limits the address space to what is mapped now and a megabyte more: room
// for a little heap, none for a thread's stack (2 MB).
bool limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return false;
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{now + (rlim_t{1} << 20), now + (rlim_t{1} << 20)};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

struct Item {
  std::size_t number = 0;
  std::size_t square = 0;
};

TEST(ThreadStart, AnExecutorWhoseThreadsCannotStartRunsOnTheCallingThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer maps memory of its own, beyond any small limit";
#endif
  // In a child process, which alone has the limit.
  EXPECT_EXIT(
      {
        if (!limit_address_space()) std::_Exit(2);
        Executor executor(8);
        if (executor.threads() != 1) std::_Exit(3);
        std::vector<std::size_t> values(100, 0);
        executor.parallel_for(values.size(), [&](std::size_t i) { values[i] = i; });
        std::vector<std::size_t> expected(values.size());
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        if (values != expected) std::_Exit(4);
        std::size_t made = 0;
        std::vector<std::size_t> squares;
        executor.ordered<Item>(
            4,
            [&](Item& item) {
              if (made == 20) return false;
              item.number = made++;
              return true;
            },
            [](Item& item) { item.square = item.number * item.number; },
            [&](Item& item) { squares.push_back(item.square); });
        if (squares.size() != 20) std::_Exit(5);
        for (std::size_t n = 0; n < 20; ++n) {
          if (squares[n] != n * n) std::_Exit(5);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
