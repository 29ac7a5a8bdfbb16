// The order of the report's sections lives here and only here.
#include "report/disequilibrium_report.h"

#include <memory>

#include "global/association_index.h"
#include "global/global_dprime.h"
#include "global/kullback_leibler.h"
#include "report/chisq_tables.h"
#include "report/frequency_tables.h"
#include "report/pairwise.h"

// Prints the report of one analysis, with the pairwise, table and global D' steps sharing the
// cells that compute_pairwise fills. Printing the allele frequencies must come first, since it
// also stores present1 and present2 in state for the table test's degrees of freedom. That test
// must precede the association measures, which take its results.
void disequilibrium_report(AnalysisState& state) {
  print_allele_frequencies(state);
  print_haplotype_frequencies(state);

  const auto cells = std::make_unique<PairwiseCells>();
  compute_pairwise(state, *cells);
  print_pairwise_tables(state, *cells);

  const GlobalDprime global = compute_global_dprime(state, *cells);

  const HaplotypeTableTest test = compute_haplotype_table_test(state, *cells);
  print_chisq_tables(state, *cells, test);

  print_association(compute_association(state, test.phi_square, test.haplotype_chisq));
  print_global_dprime(global);

  double information = 0;
  kullback_leibler(state, &information);
  print_kullback_leibler(information);
}
