// The two paths of hapdis FILE: the report of one input file, and the
// built-in example of a run without a file.
#include "cli/hapdis_run.h"

#include <cstdio>

#include "core/pair_analysis.h"
#include "formats/pair_file.h"
#include "output/report.h"

namespace hapdis {

// Without a file: usage text, the built-in example, a key press, and the
// two-allele analysis of the example.
void run_builtin_example(std::FILE* out) {
  std::fprintf(out, "Usage: hapdis <ld file> [>outfile]\n\n");
  std::fprintf(out, "ld file contains the following information\n\n");
  std::fprintf(out, "line 1: <allles at locus 1> <alleles at locus 2> <sample size>\n");
  std::fprintf(out, "line 2- haplotype frequencies\n\n");
  std::fprintf(out, "Otherwise uses internal example:\n\n");

  const double sample_size = 481;
  const double hap_freq[4] = {0.442356, 0.291532, 0.245794, 0.020319};
  std::fprintf(out, "2 2 481\n");
  std::fprintf(out, "%lf\n%lf\n%lf\n%lf\n", hap_freq[0], hap_freq[1], hap_freq[2], hap_freq[3]);
  std::fprintf(out, "\nPress <Return> to continue ...\n");
  std::fflush(out);
  (void)std::getchar();

  print_two_allele(out, two_allele_analysis(hap_freq, 2 * sample_size));
}

// With a file: read it, analyse the pair, print the report.
void analyse_file(std::FILE* out, const char* path) {
  const PairFile input = read_pair_file(path, out);
  Workspace workspace;
  const PairAnalysis analysis = input.kind == InputKind::HAPLOTYPE_FREQUENCIES
                                    ? analyse_haplotypes(input.haplotypes(), workspace)
                                    : analyse_genotypes(input.genotypes(), workspace);
  print_report(out, analysis);
}

}  // namespace hapdis
