// hapdis_baseline: the straightforward way to run the same analysis, kept as the
// yardstick of the speed benchmarks. The reader takes each line whole with
// getline and converts it with sscanf ("%s %d %d %d %d", "%d%d%lf", "%d%d",
// "%lf"), the genotype table with fscanf("%lf"); the EM walks every cell of the
// genotype table in all 16 passes and forms the log-likelihood in every pass.
// Everything after the EM is the analysis library of hapdis. On well-formed
// inputs the output is byte for byte that of hapdis.
#include <cstdio>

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
  if (argc < 2) {
    std::fputs("usage: hapdis_baseline FILE\n", stdout);
    return 2;
  }
  read_input_baseline(state, argv[1]);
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
