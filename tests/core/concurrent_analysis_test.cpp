// The core on several threads at once: many different pairs analysed by 8
// threads, each with its own workspace and each pair in its own order, give
// the same report, byte for byte, and the same result, bit for bit, as one
// thread analysing them one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/pair_analysis.h"
#include "core/same_analysis.h"
#include "core_inputs.h"
#include "model/input_error.h"
#include "formats/pair_file.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// One pair to analyse, with the inputs it reads held by the owner of the list.
struct Pair {
  std::string name;
  std::function<PairAnalysis(Workspace&)> analyse;
};

// The pairs and the inputs they point into.
struct PairList {
  std::list<PairFile> files;
  std::list<HaplotypeInput> haplotypes;
  std::list<GenotypeInput> genotypes;
  std::list<std::vector<double>> counts;
  std::vector<Pair> pairs;

  void add_haplotypes(std::string name, HaplotypeInput input) {
    const HaplotypeInput& held = haplotypes.emplace_back(std::move(input));
    pairs.push_back({std::move(name), [&held](Workspace& w) { return analyse_haplotypes(held.view(), w); }});
  }
  void add_genotypes(std::string name, GenotypeInput input) {
    const GenotypeInput& held = genotypes.emplace_back(std::move(input));
    pairs.push_back({std::move(name), [&held](Workspace& w) { return analyse_genotypes(held.view(), w); }});
  }
  void add_counts(std::string name, std::int32_t k1, std::int32_t k2, std::vector<double> n) {
    const std::vector<double>& held = counts.emplace_back(std::move(n));
    pairs.push_back({std::move(name), [&held, k1, k2](Workspace& w) {
                       return analyse_haplotype_counts({k1, k2, held}, w);
                     }});
  }
  // Every file of the folder that hapdis FILE reads without a fatal error.
  void add_files(const std::string& folder) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() == ".txt") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::FILE* discard = std::fopen("/dev/null", "w");
    ASSERT_NE(discard, nullptr);
    for (const auto& path : paths) {
      // The readers' warnings are not what this test is about.
      bool read = false;
      stderr_of([&] {
        try {
          files.push_back(read_pair_file(path.c_str(), discard));
          read = true;
        } catch (const InputError&) {
        }
      });
      if (!read) continue;
      const PairFile& held = files.back();
      pairs.push_back({path.filename().string(), [&held](Workspace& w) {
                         return held.kind == InputKind::HAPLOTYPE_FREQUENCIES
                                    ? analyse_haplotypes(held.haplotypes(), w)
                                    : analyse_genotypes(held.genotypes(), w);
                       }});
    }
    std::fclose(discard);
  }
};

// Pairs of 1 to 12 alleles from a fixed seed: haplotype frequencies, genotype
// tables with empty cells, and counted haplotypes, small and large mixed so
// that each workspace grows and is reused on smaller pairs.
void add_generated(PairList& list) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> alleles(1, 12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 40; ++k) {
    const int k1 = alleles(random), k2 = alleles(random);
    std::vector<double> freq(at(k1) * at(k2));
    double total = 0;
    for (double& f : freq) total += f = unit(random) < 0.2 ? 0 : unit(random);
    if (total == 0) freq[0] = total = 1;
    for (double& f : freq) f /= total;
    list.add_haplotypes("haplotypes " + std::to_string(k), {k1, k2, freq, 20.0 + 10 * k});
  }
  for (int k = 0; k < 40; ++k) {
    const int k1 = 1 + alleles(random) % 8, k2 = 1 + alleles(random) % 8;
    std::vector<double> counts(at(genotype_count(k1)) * at(genotype_count(k2)));
    for (double& n : counts) n = unit(random) < 0.5 ? 0 : std::floor(unit(random) * 6);
    counts[counts.size() / 2] += 1;  // at least one individual
    const GenotypeInput table = GenotypeInput::full(k1, k2, counts);
    list.add_genotypes("genotypes " + std::to_string(k), k % 2 == 0 ? table : table.observed_only());
  }
  for (int k = 0; k < 20; ++k) {
    const int k1 = alleles(random), k2 = alleles(random);
    std::vector<double> counts(at(k1) * at(k2));
    for (double& n : counts) n = unit(random) < 0.3 ? 0 : std::floor(unit(random) * 9);
    counts[0] += 2;
    list.add_counts("counts " + std::to_string(k), k1, k2, counts);
  }
}

std::string report_of(const PairAnalysis& analysis) {
  return written_by([&](std::FILE* out) { print_report(out, analysis); });
}

}  // namespace

TEST(ConcurrentAnalysis, EightThreadsGiveTheSerialResults) {
  PairList list;
  list.add_files(HAPDIS_TEST_DATA);
  list.add_files(HAPDIS_EXAMPLES);
  const std::size_t from_files = list.pairs.size();
  ASSERT_GE(from_files, 15u) << "the fixture files were not found";
  add_generated(list);
  const std::size_t n = list.pairs.size();

  std::vector<PairAnalysis> serial;
  std::vector<std::string> serial_reports;
  {
    Workspace workspace;
    for (const Pair& pair : list.pairs) {
      serial.push_back(pair.analyse(workspace));
      serial_reports.push_back(report_of(serial.back()));
    }
  }

  // Every thread analyses every pair, thread t starting at pair t n / 8 and
  // going forward or backward, so that different pairs run at the same time
  // and each workspace meets the pairs in another order.
  constexpr int threads = 8;
  std::vector<std::vector<PairAnalysis>> results(threads, std::vector<PairAnalysis>(n));
  std::vector<std::vector<std::string>> reports(threads, std::vector<std::string>(n));
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Workspace workspace;
      start.arrive_and_wait();
      for (std::size_t step = 0; step < n; ++step) {
        const std::size_t offset = static_cast<std::size_t>(t) * n / threads;
        const std::size_t k = t % 2 == 0 ? (offset + step) % n : (offset + n - step) % n;
        results[at(t)][k] = list.pairs[k].analyse(workspace);
        reports[at(t)][k] = report_of(results[at(t)][k]);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();

  for (int t = 0; t < threads; ++t) {
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE(testing::Message() << "thread " << t << ", " << list.pairs[k].name);
      EXPECT_EQ(reports[at(t)][k], serial_reports[k]);
      EXPECT_TRUE(same_analysis(results[at(t)][k], serial[k]));
    }
  }
}
