// Threads that cannot be started: with the address space limited so that no
// thread stack can be mapped, reading a wide table on several threads and
// scanning its pairs on several threads run on the calling thread instead,
// with the same data and the same results, never std::terminate.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "formats/wide_table.h"
#include "output/scan_tables.h"
#include "scan/scan.h"

namespace {

using namespace hapdis;

std::string example_path(const std::string& name) { return std::string(HAPDIS_EXAMPLES) + "/" + name; }

// Every row of every pair, as text.
std::string scan_text(const Dataset& data, int threads) {
  std::vector<std::size_t> loci;
  for (std::size_t l = 0; l < data.loci.size(); ++l) loci.push_back(l);
  ScanSettings settings;
  settings.threads = threads;
  settings.em = EmSettings{};
  std::string text;
  run_scan(data, list_pairs(data, loci, {}), settings, [&](PairResult&& r) {
    for (const auto& cell : pair_row(TableFormat::TSV, data, r, {"converge"}).cells()) text += cell + "\t";
    for (const Row& row : allele_rows(TableFormat::TSV, data, r)) {
      for (const auto& cell : row.cells()) text += cell + "\t";
    }
    text += "\n";
  });
  return text;
}

// The loci and alleles of a data set, as text.
std::string data_text(const Dataset& data) {
  std::string text;
  for (const LocusData& locus : data.loci) {
    text += locus.name + ":";
    for (const std::string& name : locus.allele_names) text += name + ",";
    for (const std::uint32_t a : locus.alleles) text += std::to_string(a) + " ";
    text += "\n";
  }
  return text;
}

// Limits the address space to what is mapped now and a little more: room
// for the heap to grow by a few megabytes, none for a thread's stack (8 MB).
bool limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return false;
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{now + (rlim_t{6} << 20), now + (rlim_t{6} << 20)};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

TEST(ThreadStart, ThreadsThatCannotStartLeaveTheirWorkToTheCallingThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer maps memory of its own, beyond any small limit";
#endif
  WideTableOptions one_thread;
  one_thread.group_column = "populat";
  const Dataset expected_data = read_wide_table(example_path("hla-families.pop"), one_thread);
  const std::string expected_text = data_text(expected_data);
  const std::string expected_scan = scan_text(expected_data, 1);
  // In a child process, which alone has the limit.
  EXPECT_EXIT(
      {
        if (!limit_address_space()) std::_Exit(2);
        WideTableOptions many = one_thread;
        many.threads = 8;
        many.block_bytes = 64;  // many blocks of rows, so that helpers are wanted
        const Dataset data = read_wide_table(example_path("hla-families.pop"), many);
        if (data_text(data) != expected_text) std::_Exit(3);
        if (scan_text(data, 8) != expected_scan) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
