// hapdis FILE: the report of linkage disequilibrium between two multi-allelic
// markers, read from one file; without a file, the built-in two-allele example.
#include <cstdio>
#include <ctime>

#include "core/pair_analysis.h"
#include "formats/pair_file.h"
#include "output/report.h"

namespace {

using namespace hapdis;

// Banner, the run's local time (left out when the clock fails), the allele limit.
void print_banner(std::FILE* out) {
  std::fprintf(out, "%s, version %.2f %s %s-%s Nxu\n", "A naive hapdis calculator", 1.0, "Tavrel",
               "12/05/2000", "15/02/2002");
  const std::time_t now = std::time(nullptr);
  if (now != static_cast<std::time_t>(-1)) {
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
      // Weekday, month, day of month with a leading zero, time, year: 24 characters.
      char text[64];
      if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local) != 0) {
        std::fprintf(out, "Running on %s", text);
      }
    }
  }
  std::fprintf(out, "\nMaximum number of alleles = %d\n\n", MAX_ALLELES);
}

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

}  // namespace

int main(int argc, char** argv) {
  print_banner(stdout);
  if (argc < 2) {
    run_builtin_example(stdout);
    return 0;
  }
  try {
    analyse_file(stdout, argv[1]);
  } catch (const InputError& error) {
    std::fputs(error.what(), stdout);
    return 1;
  }
  return 0;
}
