// The order of a pair's analysis: frequencies, (for genotypes) the genotype
// tests and the EM, then the statistics of the haplotype table.
#include "core/pair_analysis.h"

#include "core/analysis_steps.h"

namespace hapdis {

Workspace::Workspace() : buffers_(std::make_unique<Buffers>()) {}
Workspace::~Workspace() = default;

void analyse_haplotype_table(PairAnalysis& result, Workspace::Buffers& buffers) {
  const std::span<const double> h = result.haplotype_freq;
  if (result.alleles1 == 2 && result.alleles2 == 2) {
    result.two_allele = two_allele_analysis(h.data(), result.n_haplotypes);
  }
  result.pairs = pairwise_statistics(result.alleles, h, result.n_haplotypes,
                                     result.global.global_dprime, buffers);
  result.global.global_dprime_var =
      global_dprime_variance(result.alleles, h, result.pairs, result.n_haplotypes, buffers);
  result.table_test = haplotype_table_test(result.alleles, result.pairs, result.n_haplotypes);
  result.association =
      association_measures(result.alleles, h, result.table_test, result.n_haplotypes, buffers);
  result.kl_information = kullback_leibler(result.alleles, h, buffers);
}

PairAnalysis analyse_haplotypes(const HaplotypeTable& table, Workspace& workspace) {
  PairAnalysis result;
  result.alleles1 = table.alleles1;
  result.alleles2 = table.alleles2;
  result.sample_size = table.sample_size;
  result.n_haplotypes = 2 * table.sample_size;
  result.alleles = margins_of(table);
  result.haplotype_freq.assign(table.freq.begin(), table.freq.end());
  analyse_haplotype_table(result, workspace.buffers());
  return result;
}

PairAnalysis analyse_genotypes(const GenotypeTable& table, Workspace& workspace) {
  Workspace::Buffers& buffers = workspace.buffers();
  PairAnalysis result;
  result.alleles1 = table.alleles1;
  result.alleles2 = table.alleles2;
  GenotypeTally tally = tally_genotypes(table, true, buffers);
  result.sample_size = tally.sample_size;
  result.n_haplotypes = 2 * tally.sample_size;
  GenotypeTests tests = genotype_table_chisq(table, tally, buffers);
  result.alleles = std::move(tally.alleles);

  result.haplotype_freq = equilibrium_frequencies(result.alleles);
  const EmSummary em = estimate_haplotypes_legacy(buffers.cells, result.sample_size,
                                                  result.haplotype_freq, buffers);
  association_test(tests, result.alleles, em);
  result.em = em;
  result.genotype_tests = tests;
  analyse_haplotype_table(result, buffers);
  return result;
}

}  // namespace hapdis
