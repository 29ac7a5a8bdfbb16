// The one record of a run's analysis data: limits, file kinds, the tables every
// subsystem reads and writes, and the helpers that index them.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int MAX_ALLELES = 50;     // most alleles per locus, numbered 1..50
inline constexpr int MAX_GENOTYPES = 1275; // unordered genotypes of 50 alleles, 50*51/2

enum InputKind : std::int32_t {
  HAPLOTYPE_FREQUENCIES = 0,
  GENOTYPE_RECORDS = 1,
  GENOTYPE_TABLE = 2,
};

// An allele-by-allele table with the fixed row length MAX_ALLELES: pair (i, j)
// of allele numbers is element [i-1][j-1].
using AlleleGrid = std::array<std::array<double, MAX_ALLELES>, MAX_ALLELES>;

struct AnalysisState {
  InputKind input_kind;      // kind of the file that was read
  std::int32_t alleles1;     // K1, alleles at locus 1
  std::int32_t alleles2;     // K2, alleles at locus 2
  std::int32_t genotype_df;  // degrees of freedom of the genotype-table tests
  std::array<std::array<double, MAX_GENOTYPES>, MAX_GENOTYPES>
      genotype_counts;       // individuals per two-locus genotype, [locus-1 genotype][locus-2 genotype]
  std::array<double, MAX_ALLELES> allele_freq1;  // frequency of locus-1 allele a at slot a-1
  std::array<double, MAX_ALLELES> allele_freq2;  // frequency of locus-2 allele a at slot a-1
  std::array<double, MAX_ALLELES * MAX_ALLELES>
      hap_freq;              // haplotype (i, j) at (i-1)*K2 + (j-1), packed into K1*K2 slots
  double n_haplotypes;       // 2n, chromosomes in the sample
  double sample_size;        // n, individuals (a real number for frequency and table files)
  double present1;           // locus-1 alleles of non-zero frequency
  double present2;           // locus-2 alleles of non-zero frequency
  double genotype_pearson;   // Pearson chi-square of the genotype table
  double genotype_lr;        // likelihood-ratio chi-square of the genotype table
  std::array<std::array<std::int32_t, MAX_ALLELES>, MAX_ALLELES>
      dmax_case;             // code 0..3 of the bound that gave Dmax for pair (i, j), at [i-1][j-1]
};

// 0-based index of the unordered genotype a/b at one locus, in the order
// 1/1, 2/1, 2/2, 3/1, ...: by the larger allele, then by the smaller.
constexpr std::int32_t genotype_index(std::int32_t a, std::int32_t b) {
  const std::int32_t high = a > b ? a : b;
  const std::int32_t low = a > b ? b : a;
  return high * (high - 1) / 2 + low - 1;
}

// Number of unordered genotypes that k alleles form.
constexpr std::int32_t genotype_count(std::int32_t k) { return k * (k + 1) / 2; }

// Slot of haplotype (i, j), allele numbers from 1, in the packed hap_freq.
constexpr std::int32_t haplotype_slot(std::int32_t alleles2, std::int32_t i, std::int32_t j) {
  return (i - 1) * alleles2 + (j - 1);
}

inline double haplotype_freq(const AnalysisState& state, std::int32_t i, std::int32_t j) {
  return state.hap_freq[static_cast<std::size_t>(haplotype_slot(state.alleles2, i, j))];
}

// Frequencies by allele number (1..50).
inline double allele_freq1_of(const AnalysisState& state, std::int32_t a) {
  return state.allele_freq1[static_cast<std::size_t>(a - 1)];
}
inline double allele_freq2_of(const AnalysisState& state, std::int32_t a) {
  return state.allele_freq2[static_cast<std::size_t>(a - 1)];
}
