// The two paths of hapdis FILE: the report of one input file, and the
// built-in example of a run without a file.
#include "cli/hapdis_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

  // 481 counts individuals, not haplotypes. The frequencies run with the allele of locus 1 slow
  // (1-1, 1-2, 2-1, 2-2), so allele 1 of locus 1 has 0.442356 + 0.291532 = 0.733888. Rounded to
  // six places, the four add up to 1.000001.
  const double sample_size = 481;
  const double hap_freq[4] = {0.442356, 0.291532, 0.245794, 0.020319};
  // This line repeats sample_size as text; a change to one needs the same change to the other.
  std::fprintf(out, "2 2 481\n");
  std::fprintf(out, "%lf\n%lf\n%lf\n%lf\n", hap_freq[0], hap_freq[1], hap_freq[2], hap_freq[3]);
  std::fprintf(out, "\nPress <Return> to continue ...\n");
  // No one waits for a key when the prompt could not be shown.
  check_written(out);
  (void)std::getchar();

  // The analysis takes the number of haplotypes, two per individual: 2 * 481 = 962. End of input
  // at the key press leads here too, as the result of getchar is dropped.
  print_two_allele(out, two_allele_analysis(hap_freq, 2 * sample_size));
}

namespace {

// The analysis and report of what the reader read.
void report_input(std::FILE* out, const PairFile& input) {
  Workspace workspace;
  // Every kind other than haplotype frequencies goes through genotypes(), so individual records
  // and a table of counts share one analysis.
  const PairAnalysis analysis = input.kind == InputKind::HAPLOTYPE_FREQUENCIES
                                    ? analyse_haplotypes(input.haplotypes(), workspace)
                                    : analyse_genotypes(input.genotypes(), workspace);
  // em is empty when the analysis holds no EM result. The warning goes to standard error to keep
  // it out of the report on out.
  if (analysis.em) warn_if_em_unconverged(stderr, *analysis.em);
  print_report(out, analysis);
}

}  // namespace

// With a file: read it, analyse the pair, print the report.
void analyse_file(std::FILE* out, const char* path) { report_input(out, read_pair_file(path, out)); }

// Differs from analyse_file only in the reader; both end in report_input, so the analysis and the
// report are the same.
void analyse_stream(std::FILE* out, std::FILE* in, const char* name) {
  report_input(out, read_pair_stream(in, name, out));
}

// The whole text is one printf format whose %d takes MAX_ALLELES, so a percent sign added to it
// must be written twice.
void print_help(std::FILE* out) {
  std::fprintf(out,
               "Usage: hapdis FILE > report.txt\n"
               "       hapdis                 the built-in two-allele example\n"
               "       hapdis --help | -h     this text\n"
               "       hapdis --version\n"
               "\n"
               "The report of linkage disequilibrium between two markers of up to %d alleles\n"
               "each. The kind of FILE is told by its first line:\n"
               "\n"
               "  haplotype frequencies  line 1: K1 K2 n, the alleles at locus 1 and at locus 2\n"
               "                         and the individuals; then one frequency per line, K1*K2\n"
               "                         of them, allele of locus 1 slow:\n"
               "                           2 2 481\n"
               "                           0.442356\n"
               "                           0.291532 ...\n"
               "  genotype records       one individual per line: an identifier and the two\n"
               "                         alleles at each locus, numbered from 1, 0 if missing:\n"
               "                           s001 3 2 4 2\n"
               "  genotype table         line 1: K1 K2; then the counts of individuals of each\n"
               "                         two-locus genotype, locus-1 genotype slow, genotypes in\n"
               "                         the order 1/1 2/1 2/2 3/1 ...:\n"
               "                           2 2\n"
               "                           10 5 1 ...\n"
               "\n"
               "The report goes to standard output and warnings to standard error. The exit\n"
               "status is 0 after a complete report, and 1 after a fatal input error or when\n"
               "the report could not be written. A file named like an option is given as\n"
               "./--help. README.md, in the sources and installed as\n"
               "share/doc/hapdis/README.md under the installation prefix, describes the files\n"
               "and every statistic.\n",
               MAX_ALLELES);
}

void check_written(std::FILE* out) {
  // Cleared so that an error left by some earlier call is not given as the reason for this one.
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  // Saved at once, before another library call can change errno.
  const int error = errno;
  if (flushed && !std::ferror(out)) return;
  // When an earlier write failed but this flush succeeds, ferror still reports the failure while
  // errno may be 0; the general text then stands in for a system message.
  throw WriteError(error != 0 ? std::strerror(error) : "a write failed");
}

}  // namespace hapdis
