// The loci table's rows of loci_run.h: one task per locus, each group in turn.
#include "run/loci_run.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/random.h"
#include "core/two_allele_bits.h"
#include "model/pair_job.h"
#include "output/loci_table.h"

namespace hapdis {

namespace {

// The stream number of the Hardy-Weinberg draws ("HWE"): with an empty
// second locus name, no pair's stream can coincide with it.
constexpr std::uint64_t HWE_STREAM = 0x485745;

// Loci of up to this many alleles are counted on a square of k^2 cells.
constexpr std::size_t SQUARE_ALLELES = 256;

// The two-allele table of allele a against the others together.
HweInput allele_against_rest(const HweInput& input, std::size_t a) {
  HweInput two;
  two.alleles = 2;
  two.counts.assign(3, 0);
  for (std::size_t i = 0; i < input.alleles; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const std::size_t copies = (i == a) + (j == a);
      two.counts[copies == 2 ? 0 : copies == 1 ? 1 : 2] += input.at(i, j);
    }
  }
  return two;
}

}  // namespace

HweInput locus_genotypes(const Dataset& data, std::size_t locus, std::uint32_t group) {
  const LocusData& site = data.loci[locus];
  HweInput input;
  input.alleles = site.allele_names.size();
  input.counts.assign(input.alleles * (input.alleles + 1) / 2, 0);
  const std::size_t individuals = data.individual_ids.size(), k = input.alleles;
  // A two-allele site's bit planes give its genotypes by popcounts: the
  // site paired with itself, whose dosage table is diagonal.
  const bool whole = group == ALL_GROUPS;
  if (k == 2 && site.bit_planes.size() == bit_plane_words(individuals) &&
      (whole || group < data.group_masks.size())) {
    const std::span<const std::uint64_t> among =
        whole ? std::span<const std::uint64_t>{} : std::span<const std::uint64_t>(data.group_masks[group]);
    const std::array<std::uint64_t, 9> dosages = two_allele_genotype_counts(site.bit_planes, site.bit_planes, among);
    input.at(0, 0) = dosages[0];
    input.at(1, 0) = dosages[4];
    input.at(1, 1) = dosages[8];
    return input;
  }
  // A site read from a VCF is held compacted: its alleles are decoded here.
  std::vector<std::uint32_t> decoded;
  const std::uint32_t* alleles = alleles_of(site, individuals, decoded);
  if (k > SQUARE_ALLELES) {
    for (std::size_t i = 0; i < individuals; ++i) {
      if (group != ALL_GROUPS && data.group_of[i] != group) continue;
      const std::uint32_t a = alleles[2 * i], b = alleles[2 * i + 1];
      if (a == MISSING_ALLELE || b == MISSING_ALLELE) continue;
      ++input.at(a, b);
    }
    return input;
  }
  // Counted on the square, a cell per ordered pair, with no branch but the
  // missing alleles' (the triangle's index took 9% of the time of a
  // two-allele VCF's loci table, 3% this way), and folded onto it after.
  std::vector<std::uint64_t> square(k * k, 0);
  for (std::size_t i = 0; i < individuals; ++i) {
    if (group != ALL_GROUPS && data.group_of[i] != group) continue;
    const std::uint32_t a = alleles[2 * i], b = alleles[2 * i + 1];
    if (a == MISSING_ALLELE || b == MISSING_ALLELE) continue;
    ++square[a * k + b];
  }
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b) input.at(a, b) += square[a * k + b];
  }
  return input;
}

std::uint64_t locus_hwe_seed(std::uint64_t seed, const Dataset& data, std::size_t locus, std::uint32_t group) {
  const std::string_view group_name = group == ALL_GROUPS ? std::string_view{} : data.group_names[group];
  return stream_seed(seed, data.loci[locus].name, {}, group_name, HWE_STREAM);
}

LociRowsWritten write_loci_rows(const Dataset& data, const std::vector<std::size_t>& loci, const LociSettings& settings,
                                Executor& executor, TableFormat format, TableWriter* loci_table,
                                TableWriter* genotype_table) {
  struct Lines {
    std::string loci, genotypes;
    std::size_t loci_rows = 0, genotype_rows = 0;
  };
  std::vector<std::uint32_t> groups;
  if (data.group_names.empty()) {
    groups.push_back(ALL_GROUPS);
  } else {
    for (std::uint32_t g = 0; g < data.group_names.size(); ++g) groups.push_back(g);
  }
  std::vector<Lines> lines(loci.size());
  executor.parallel_for(loci.size(), [&](std::size_t t) {
    Lines& out = lines[t];
    const std::size_t locus = loci[t];
    for (const std::uint32_t group : groups) {
      const HweInput input = locus_genotypes(data, locus, group);
      HweSettings hwe = settings.hwe;
      hwe.seed = locus_hwe_seed(settings.hwe.seed, data, locus, group);
      hwe.genotype_p = genotype_table != nullptr;
      const HweResult result = hardy_weinberg(input, hwe);
      const LocusRowKey key{locus, group, SIZE_MAX};
      if (loci_table != nullptr) {
        loci_table->append_line(out.loci, locus_row(format, data, key, result));
        ++out.loci_rows;
        // Alleles against the rest where there are more than two (with two,
        // each such row is the locus's own test).
        for (std::size_t a = 0; settings.per_allele && result.k > 2 && a < input.alleles; ++a) {
          const HweInput two = allele_against_rest(input, a);
          if (two.counts[0] + two.counts[1] == 0) continue;  // allele absent here
          HweSettings listed = hwe;
          listed.genotype_p = false;
          loci_table->append_line(out.loci, locus_row(format, data, {locus, group, a},
                                                      hardy_weinberg(two, listed)));
          ++out.loci_rows;
        }
      }
      if (genotype_table != nullptr) {
        for (const Row& row : hwe_genotype_rows(format, data, key, result)) {
          genotype_table->append_line(out.genotypes, row);
          ++out.genotype_rows;
        }
      }
    }
  });
  LociRowsWritten written;
  for (const Lines& out : lines) {
    if (loci_table != nullptr) loci_table->write_lines(out.loci);
    if (genotype_table != nullptr) genotype_table->write_lines(out.genotypes);
    written.loci += out.loci_rows;
    written.genotypes += out.genotype_rows;
  }
  return written;
}

}  // namespace hapdis
