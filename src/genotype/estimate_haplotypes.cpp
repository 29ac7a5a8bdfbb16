// The EM for phase: only double heterozygotes are ambiguous, and each pass
// splits them between their two phases in proportion to the current haplotype
// frequencies. Cells with a count of 0 add nothing to the expected counts or to
// the log-likelihood, so the cells with a count are gathered once, in the order
// of the full walk, with the haplotype slots they touch; each pass runs down
// that list, and the log-likelihood is only formed in the two passes whose value
// is reported. The sums keep the order of the full walk, so the results are the
// same to the last bit.
#include "genotype/estimate_haplotypes.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using HaplotypeTable = std::array<double, MAX_ALLELES * MAX_ALLELES>;
using Slot = std::uint16_t;  // a haplotype slot, below MAX_ALLELES * MAX_ALLELES

// Marks the second phase of a cell that has only one.
constexpr Slot no_slot = 0xffff;
static_assert(MAX_ALLELES * MAX_ALLELES < no_slot);

// A genotype cell a/b, c/d with a count. Phase 1 is the haplotypes (a, c) and
// (b, d), phase 2 (a, d) and (b, c); a cell homozygous at a locus has only
// phase 1 (ad = bc = no_slot), and one homozygous at both has ac = bd.
struct CountedCell {
  double count;
  Slot ac, bd, ad, bc;
};

// Room for every cell of the largest table; only the cells with a count are
// written, so only they take up memory.
struct CountedCells {
  std::size_t size;
  CountedCell cell[MAX_GENOTYPES * MAX_GENOTYPES];
};

Slot slot_of(std::size_t row_start, int allele) {
  return static_cast<Slot>(row_start + static_cast<std::size_t>(allele - 1));
}

// The cells with a count, in genotype_index order at both loci.
void gather_counted_cells(const AnalysisState& state, CountedCells& list) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  std::size_t n = 0;
  int r = 0;
  for (int a = 1; a <= k1; ++a) {
    for (int b = 1; b <= a; ++b, ++r) {
      const auto& counts = state.genotype_counts[static_cast<std::size_t>(r)];
      const std::size_t row_a = static_cast<std::size_t>((a - 1) * k2);
      const std::size_t row_b = static_cast<std::size_t>((b - 1) * k2);
      int s = 0;
      for (int c = 1; c <= k2; ++c) {
        for (int d = 1; d <= c; ++d, ++s) {
          // Every cell is written and the next one goes on top of it when its
          // count is 0, so no branch waits on the count.
          const double count = counts[static_cast<std::size_t>(s)];
          CountedCell& cell = list.cell[n];
          n += count != 0 ? 1 : 0;
          cell.count = count;
          cell.ac = slot_of(row_a, c);
          cell.bd = slot_of(row_b, d);
          const bool double_heterozygote = a != b && c != d;
          cell.ad = double_heterozygote ? slot_of(row_a, d) : no_slot;
          cell.bc = double_heterozygote ? slot_of(row_b, c) : no_slot;
        }
      }
    }
  }
  list.size = n;
}

// One expectation step: adds the expected haplotype counts to expected, and
// returns the log-likelihood of the current frequencies when WithLoglik (else 0).
template <bool WithLoglik>
double expectation_step(const CountedCells& list, const HaplotypeTable& h,
                        HaplotypeTable& expected) {
  double loglik = 0;
  const CountedCell* const end = list.cell + list.size;
  for (const CountedCell* cell = list.cell; cell != end; ++cell) {
    const double count = cell->count;
    const std::size_t ac = cell->ac;
    const std::size_t bd = cell->bd;
    double p;
    if (cell->ad != no_slot) {
      // Heterozygous at both loci: the count is split between the two phases.
      const std::size_t ad = cell->ad;
      const std::size_t bc = cell->bc;
      const double p1 = 2 * h[ac] * h[bd];
      const double p2 = 2 * h[ad] * h[bc];
      p = p1 + p2;
      const double w1 = p1 / p;
      const double w2 = p2 / p;
      expected[ac] = expected[ac] + w1 * count;
      expected[bd] = expected[bd] + w1 * count;
      expected[ad] = expected[ad] + w2 * count;
      expected[bc] = expected[bc] + w2 * count;
    } else if (ac == bd) {
      // Homozygous at both loci: haplotype (a, c) twice.
      p = h[ac] * h[ac];
      expected[ac] = expected[ac] + 2 * count;
    } else {
      // Homozygous at one locus: haplotypes (a, c) and (b, d).
      p = 2 * h[ac] * h[bd];
      expected[ac] = expected[ac] + count;
      expected[bd] = expected[bd] + count;
    }
    if constexpr (WithLoglik) loglik = loglik + std::log(p) * count;
  }
  return loglik;
}

}  // namespace

void estimate_haplotypes(AnalysisState& state, double* initial_loglik, double* final_loglik) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  const std::size_t slots = static_cast<std::size_t>(k1 * k2);
  HaplotypeTable& h = state.hap_freq;
  for (int a = 1; a <= k1; ++a) {
    for (int c = 1; c <= k2; ++c) {
      h[static_cast<std::size_t>(haplotype_slot(k2, a, c))] =
          allele_freq1_of(state, a) * allele_freq2_of(state, c);
    }
  }
  // Left uninitialised: the gathering writes the cells it uses.
  const auto list = std::make_unique_for_overwrite<CountedCells>();
  gather_counted_cells(state, *list);
  HaplotypeTable expected{};
  for (int pass = 1; pass <= EM_PASSES; ++pass) {
    const bool reported = pass == 1 || pass == EM_PASSES;
    const double loglik = reported ? expectation_step<true>(*list, h, expected)
                                   : expectation_step<false>(*list, h, expected);
    // Maximisation: expected count over 2n.
    for (std::size_t slot = 0; slot < slots; ++slot) {
      h[slot] = expected[slot] / state.sample_size * 0.5;
      expected[slot] = 0;
    }
    if (pass == 1) *initial_loglik = loglik;
    if (pass == EM_PASSES) *final_loglik = loglik;
  }
}
