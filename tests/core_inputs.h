// The one builder of the analysis core's inputs for the tests: owning structs
// that hold a pair's haplotype frequencies or genotype counts and hand out the
// views (HaplotypeTable, GenotypeTable) the core takes, and allele frequencies
// given directly for the steps that start from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/pair_analysis.h"
#include "core/pair_data.h"

namespace hapdis::test {

inline std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
inline std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Haplotype frequencies of K1 x K2 haplotypes, (i, j) at i * K2 + j, and the
// number of individuals they were counted in.
struct HaplotypeInput {
  std::int32_t alleles1 = 0;
  std::int32_t alleles2 = 0;
  std::vector<double> freq;
  double sample_size = 0;

  HaplotypeTable view() const {
    if (freq.size() != at(alleles1) * at(alleles2)) {
      throw std::logic_error("a haplotype table needs K1 x K2 frequencies");
    }
    return {alleles1, alleles2, freq, sample_size};
  }
  double n_haplotypes() const { return 2 * sample_size; }
};

// One individual's genotype at both loci, alleles numbered from 1 as the input
// files number them, in either order within a locus.
struct Individual {
  std::int32_t a1, a2;  // locus 1
  std::int32_t b1, b2;  // locus 2
};

// The genotype of alleles a and b numbered from 1, as the core labels it.
inline Genotype genotype_of(std::int32_t a, std::int32_t b) {
  return {std::max(a, b) - 1, std::min(a, b) - 1};
}

// Every genotype of k alleles in genotype order.
inline std::vector<Genotype> all_genotypes(std::int32_t k) {
  std::vector<Genotype> genotypes;
  for (std::int32_t high = 0; high < k; ++high) {
    for (std::int32_t low = 0; low <= high; ++low) genotypes.push_back({high, low});
  }
  return genotypes;
}

// A table of two-locus genotype counts with its row and column labels. The
// counts of row r lie at counts[r * row_stride], columns.size() of them; the
// rest of a row, when the stride is longer, holds NaN, which no analysis may read.
struct GenotypeInput {
  std::int32_t alleles1 = 0;
  std::int32_t alleles2 = 0;
  std::vector<Genotype> rows;
  std::vector<Genotype> columns;
  std::vector<double> counts;
  std::size_t row_stride = 0;

  // Every genotype of K1 and K2 alleles as rows and columns; counts row by row,
  // rows and columns in genotype order (1/1, 2/1, 2/2, 3/1, ...).
  static GenotypeInput full(std::int32_t k1, std::int32_t k2, std::vector<double> counts) {
    GenotypeInput input{k1, k2, all_genotypes(k1), all_genotypes(k2), std::move(counts), 0};
    input.row_stride = input.columns.size();
    if (input.counts.size() != input.rows.size() * input.columns.size()) {
      throw std::logic_error("a full genotype table needs G1 x G2 counts");
    }
    return input;
  }

  // The individuals counted into the table of every genotype of K1 and K2 alleles.
  static GenotypeInput of_individuals(std::int32_t k1, std::int32_t k2,
                                      const std::vector<Individual>& individuals) {
    const std::size_t columns = at(genotype_count(k2));
    std::vector<double> counts(at(genotype_count(k1)) * columns, 0.0);
    for (const Individual& person : individuals) {
      counts[genotype_order(genotype_of(person.a1, person.a2)) * columns +
             genotype_order(genotype_of(person.b1, person.b2))] += 1;
    }
    return full(k1, k2, std::move(counts));
  }

  // The same counts with only the genotypes that have a count as rows and
  // columns, still in genotype order.
  GenotypeInput observed_only() const {
    std::vector<std::size_t> kept_rows, kept_columns;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (count(r, c) != 0) {
          kept_rows.push_back(r);
          break;
        }
      }
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (count(r, c) != 0) {
          kept_columns.push_back(c);
          break;
        }
      }
    }
    GenotypeInput kept{alleles1, alleles2, {}, {}, {}, kept_columns.size()};
    for (std::size_t r : kept_rows) {
      kept.rows.push_back(rows[r]);
      for (std::size_t c : kept_columns) kept.counts.push_back(count(r, c));
    }
    for (std::size_t c : kept_columns) kept.columns.push_back(columns[c]);
    return kept;
  }

  // The same table with rows stride counts apart, as a reader that keeps room
  // for more genotypes lays it out.
  GenotypeInput with_row_stride(std::size_t stride) const {
    if (stride < columns.size()) throw std::logic_error("a row stride shorter than a row");
    GenotypeInput wide{alleles1, alleles2, rows, columns, {}, stride};
    wide.counts.assign(rows.size() * stride, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < columns.size(); ++c) wide.counts[r * stride + c] = count(r, c);
    }
    return wide;
  }

  double count(std::size_t row, std::size_t column) const {
    return counts[row * row_stride + column];
  }

  GenotypeTable view() const {
    return {alleles1, alleles2, rows, columns, counts.data(), row_stride};
  }
};

// Allele frequencies given directly, with the alleles present counted as the
// core counts them: those whose frequency is not exactly 0.
inline AlleleFrequencies alleles_of(std::vector<double> p, std::vector<double> q) {
  AlleleFrequencies alleles;
  alleles.freq1 = std::move(p);
  alleles.freq2 = std::move(q);
  for (double f : alleles.freq1) alleles.present1 += f != 0 ? 1 : 0;
  for (double f : alleles.freq2) alleles.present2 += f != 0 ? 1 : 0;
  return alleles;
}

}  // namespace hapdis::test
