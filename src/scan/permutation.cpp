// Each permutation starts again from the observed arrangement and shuffles it
// with its own stream (Fisher-Yates), so that permutation b is the same
// whichever permutations ran before it. The permuted table is formed in place
// of the observed one's layout: individuals' cells are counted up, each marked
// in a bitmap, listed in table order from the bitmap, analysed through that
// list and set back to 0, so a permutation costs the individuals and a bit per
// cell, not a walk of the whole table (465 x 465 cells for 30 alleles).
#include "scan/permutation.h"

#include <bit>
#include <cmath>
#include <limits>

#include "core/random.h"
#include "model/pair_statistics.h"

namespace hapdis {

TestStatistics test_statistics(const PairAnalysis& a) {
  TestStatistics t{};
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) t[s] = PERMUTED[s]->statistic(a);
  // Against a locus with one allele present no LD can be measured: every df
  // is 0, V divides by min(a1, a2) - 1 = 0 (+inf when rounding leaves a
  // phi-square above 0), and every permuted data set is the observed one.
  const bool measurable = a.alleles.present1 >= 2 && a.alleles.present2 >= 2;
  for (double& value : t) {
    if (!measurable || !std::isfinite(value)) value = std::numeric_limits<double>::quiet_NaN();
  }
  return t;
}

bool reaches(double permuted, double observed) {
  return permuted >= observed - 1e-9 * std::fabs(observed);
}

void shuffle(std::vector<std::uint32_t>& values, Xoshiro256& random) {
  for (std::size_t i = values.size(); i > 1; --i) {
    const std::size_t j = random.below(static_cast<std::uint32_t>(i));
    std::swap(values[i - 1], values[j]);
  }
}

namespace {

// Welford's running mean and sum of squared deviations.
struct RunningMoments {
  double n = 0, mean = 0, m2 = 0;
  void add(double x) {
    n += 1;
    const double delta = x - mean;
    mean += delta / n;
    m2 += delta * (x - mean);
  }
  double sd() const { return n > 1 ? std::sqrt(m2 / (n - 1)) : std::nan(""); }
};

// The cells marked in occupied, ascending, into cells; clears the marks.
void list_marked(std::vector<std::uint64_t>& occupied, std::vector<std::size_t>& cells) {
  cells.clear();
  for (std::size_t w = 0; w < occupied.size(); ++w) {
    for (std::uint64_t bits = occupied[w]; bits != 0; bits &= bits - 1) {
      cells.push_back(64 * w + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    occupied[w] = 0;
  }
}

}  // namespace

PermutationTest permutation_test(const TestStatistics& observed, const PermutationSettings& settings,
                                 const PairStream& stream, const ShuffledAnalysis& analyse,
                                 std::atomic<std::uint64_t>* done) {
  PermutationTest test;
  RunningMoments lrt;
  // Without a statistic to test, a permutation would only take time.
  bool testable = false;
  for (const double t : observed) testable |= !std::isnan(t);
  for (std::int64_t b = 0; testable && b < settings.permutations; ++b) {
    // Stream 2b + 1 of the pair shuffles permutation b (the even streams seed EM starts).
    const auto index = static_cast<std::uint64_t>(b);
    Xoshiro256 random(stream_seed(settings.seed, stream.locus1, stream.locus2, stream.group, 2 * index + 1));
    const PairAnalysis analysis = analyse(index, random);
    const TestStatistics permuted = test_statistics(analysis);
    if (analysis.em) test.em_starts += analysis.em->starts;

    ++test.permutations;
    if (done) done->fetch_add(1, std::memory_order_relaxed);
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
      if (reaches(permuted[s], observed[s])) ++test.reached[s];
    }
    if (std::isfinite(permuted[PERM_LRT])) lrt.add(permuted[PERM_LRT]);
    if (settings.adaptive > 0) {
      bool settled = true;
      for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
        if (!std::isnan(observed[s]) && test.reached[s] < settings.adaptive) settled = false;
      }
      if (settled) break;
    }
  }
  const double runs = static_cast<double>(test.permutations);
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
    test.p[s] = std::isnan(observed[s]) || test.permutations == 0
                    ? std::nan("")
                    : (1 + static_cast<double>(test.reached[s])) / (runs + 1);
  }
  const double sd = lrt.sd();
  if (sd > 0) test.lrt_z = (observed[PERM_LRT] - lrt.mean) / sd;
  return test;
}

PermutationTest permutation_test(PairInput& input, const TestStatistics& observed,
                                 const PermutationSettings& settings, const PairStream& stream,
                                 const PermutedAnalysis& analyse,
                                 std::atomic<std::uint64_t>* done) {
  // Unphased: individual i sits in cell (row_i, column of a shuffled
  // individual); phased: haplotype h in (allele1_h, allele2 of a shuffled one).
  const bool phased = input.phased;
  const std::vector<std::uint32_t>& fixed = phased ? input.haplotype_allele1 : input.individual_row;
  const std::vector<std::uint32_t>& moved = phased ? input.haplotype_allele2 : input.individual_column;
  const std::size_t stride = phased ? static_cast<std::size_t>(input.k2()) : input.columns.size();
  input.permuted_counts.assign(phased ? input.haplotype_counts.size() : input.rows.size() * input.columns.size(), 0.0);
  input.occupied.assign((input.permuted_counts.size() + 63) / 64, 0);
  std::vector<double>& counts = input.permuted_counts;
  std::vector<std::size_t>& counted = input.counted_cells;
  const ShuffledAnalysis shuffled = [&](std::uint64_t index, Xoshiro256& random) {
    input.shuffled = moved;
    shuffle(input.shuffled, random);
    for (std::size_t k = 0; k < fixed.size(); ++k) {
      const std::size_t cell = fixed[k] * stride + input.shuffled[k];
      counts[cell] += 1;
      input.occupied[cell / 64] |= std::uint64_t{1} << (cell % 64);
    }
    list_marked(input.occupied, counted);
    PairAnalysis analysis = analyse(counts, counted, index);
    for (const std::size_t cell : counted) counts[cell] = 0;
    return analysis;
  };
  return permutation_test(observed, settings, stream, shuffled, done);
}

}  // namespace hapdis
