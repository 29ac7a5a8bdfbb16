// hapdis_baseline: the straightforward way to run the same analysis, kept as the
// yardstick of the speed benchmarks. The reader takes each line whole with
// getline and converts it with sscanf ("%s %d %d %d %d", "%d%d%lf", "%d%d",
// "%lf", and "%lf%n" along a line of the genotype table); the EM walks every
// cell of the genotype table in all 16 passes and forms the log-likelihood in
// every pass.
//
//   hapdis_baseline [--fscanf] FILE
//
// With --fscanf the genotype table is read with fscanf("%lf") on the stream,
// which glibc does several times faster than sscanf along each line (sscanf
// measures the rest of the line at every call): a stronger second yardstick.
// Everything else is the analysis library of hapdis. On well-formed inputs the
// output is byte for byte that of hapdis.
#include <cstdio>
#include <cstring>

#include "baseline/baseline_em.h"
#include "baseline/baseline_reader.h"
#include "core/analysis_steps.h"
#include "output/report.h"

using namespace hapdis;

int main(int argc, char** argv) {
  print_banner(stdout);
  const bool fscanf_table = argc == 3 && std::strcmp(argv[1], "--fscanf") == 0;
  if (argc != 2 && !fscanf_table) {
    std::fputs("usage: hapdis_baseline [--fscanf] FILE\n", stdout);
    return 2;
  }
  const PairFile input = read_input_baseline(
      argv[argc - 1], fscanf_table ? TableReader::FSCANF : TableReader::SSCANF_PER_LINE);
  Workspace workspace;
  Workspace::Buffers& buffers = workspace.buffers();
  PairAnalysis analysis;
  if (input.kind == InputKind::HAPLOTYPE_FREQUENCIES) {
    analysis = analyse_haplotypes(input.haplotypes(), workspace);
  } else {
    const GenotypeTable table = input.genotypes();
    analysis.alleles1 = table.alleles1;
    analysis.alleles2 = table.alleles2;
    GenotypeTally tally = tally_genotypes(table, true, buffers);
    analysis.sample_size = tally.sample_size;
    analysis.n_haplotypes = 2 * tally.sample_size;
    GenotypeTests tests = genotype_table_chisq(table, tally, buffers, PValueTail::LEGACY);
    analysis.alleles = std::move(tally.alleles);
    analysis.haplotype_freq.assign(static_cast<std::size_t>(table.alleles1 * table.alleles2), 0.0);
    const EmSummary em = estimate_haplotypes_baseline(table, analysis.alleles,
                                                      analysis.sample_size, analysis.haplotype_freq);
    association_test(tests, analysis.alleles, em, PValueTail::LEGACY);
    warn_if_em_unconverged(stderr, em);
    analysis.em = em;
    analysis.genotype_tests = tests;
    analyse_haplotype_table(analysis, buffers, AnalysisScope::FULL, PValueTail::LEGACY,
                            SumForm::REPORT_ORDER);
  }
  print_report(stdout, analysis);
  return 0;
}
