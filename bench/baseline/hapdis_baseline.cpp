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
// Everything after the EM is the analysis library of hapdis. On well-formed
// inputs the output is byte for byte that of hapdis.
#include <cstdio>
#include <cstring>

#include "baseline/baseline_em.h"
#include "baseline/baseline_reader.h"
#include "driver/analysis_state.h"
#include "driver/run_analysis.h"
#include "genotype/genotype_tests.h"
#include "report/disequilibrium_report.h"
#include "report/two_allele_analysis.h"

namespace {
AnalysisState state;  // 13 MB, static like hapdis's own
}

int main(int argc, char** argv) {
  print_banner();
  const bool fscanf_table = argc == 3 && std::strcmp(argv[1], "--fscanf") == 0;
  if (argc != 2 && !fscanf_table) {
    std::fputs("usage: hapdis_baseline [--fscanf] FILE\n", stdout);
    return 2;
  }
  read_input_baseline(state, argv[argc - 1],
                      fscanf_table ? TableReader::FSCANF : TableReader::SSCANF_PER_LINE);
  state.n_haplotypes = 2 * state.sample_size;
  if (state.input_kind == GENOTYPE_RECORDS || state.input_kind == GENOTYPE_TABLE) {
    double initial_loglik = 0, final_loglik = 0;
    estimate_haplotypes_baseline(state, &initial_loglik, &final_loglik);
    report_genotype_tests(state, initial_loglik, final_loglik);
  }
  if (state.alleles1 == 2 && state.alleles2 == 2) two_allele_analysis(state);
  disequilibrium_report(state);
  return 0;
}
