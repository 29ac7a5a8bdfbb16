// One step of the EM for phase, on the list of two-locus genotype cells that
// have a count. Only double heterozygotes are ambiguous; each step splits them
// between their two phases in proportion to the current haplotype frequencies.
// Haplotype (i, j), alleles from 0, has the slot i * K2 + j.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace hapdis {

using HaplotypeSlot = std::uint32_t;

// Marks the second phase of a cell that has only one.
inline constexpr HaplotypeSlot NO_SLOT = 0xffffffffu;

// A genotype cell a/b, c/d with a count. Phase 1 is the haplotypes (a, c) and
// (b, d), phase 2 (a, d) and (b, c); a cell homozygous at a locus has only
// phase 1 (ad = bc = no slot, all bits set), and one homozygous at both has
// ac = bd. Slot is 32 bits wide in general; tables of fewer than 65535
// haplotypes may use 16-bit slots, whose cells take 16 bytes instead of 24.
template <typename Slot>
struct BasicCountedCell {
  double count;  // individuals with this two-locus genotype
  Slot ac;       // phase 1, first haplotype
  Slot bd;       // phase 1, second haplotype
  Slot ad;       // phase 2, first haplotype, or no slot
  Slot bc;       // phase 2, second haplotype, or no slot

  static constexpr Slot no_slot = static_cast<Slot>(~Slot{0});
};

using CountedCell = BasicCountedCell<HaplotypeSlot>;
using CompactCountedCell = BasicCountedCell<std::uint16_t>;
static_assert(CountedCell::no_slot == NO_SLOT);

// The expectation step: adds the expected haplotype counts of every cell to
// expected (which the caller has cleared), and returns the log-likelihood of
// the current frequencies h, sum of count ln P(genotype), when WithLoglik (else 0).
// The terms are added in the order of the list.
template <bool WithLoglik, typename Slot>
double expectation_step_on(std::span<const BasicCountedCell<Slot>> cells, const double* h,
                           double* expected) {
  double loglik = 0;
  for (const BasicCountedCell<Slot>& cell : cells) {
    const double count = cell.count;
    const std::size_t ac = cell.ac;
    const std::size_t bd = cell.bd;
    double p;
    if (cell.ad != BasicCountedCell<Slot>::no_slot) {
      // Heterozygous at both loci: the count is split between the two phases.
      const std::size_t ad = cell.ad;
      const std::size_t bc = cell.bc;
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

template <bool WithLoglik>
double expectation_step(std::span<const CountedCell> cells, const double* h, double* expected) {
  return expectation_step_on<WithLoglik, HaplotypeSlot>(cells, h, expected);
}

}  // namespace hapdis
