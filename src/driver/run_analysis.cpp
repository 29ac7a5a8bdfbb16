// The driver's two paths. All data travels through the analysis record but the
// two EM log-likelihoods, which pass from the estimation to the genotype tests.
#include "driver/run_analysis.h"

#include <cstdio>
#include <ctime>

#include "genotype/estimate_haplotypes.h"
#include "genotype/genotype_tests.h"
#include "input/read_input.h"
#include "report/disequilibrium_report.h"
#include "report/two_allele_analysis.h"

void print_banner() {
  std::printf("%s, version %.2f %s %s-%s Nxu\n", "A naive hapdis calculator", 1.0, "Tavrel",
              "12/05/2000", "15/02/2002");
  const std::time_t now = std::time(nullptr);
  if (now != static_cast<std::time_t>(-1)) {
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
      // Weekday, month, day of month with a leading zero, time, year: 24 characters.
      char text[64];
      // strftime returns 0 when the text does not fit and then leaves the buffer unspecified, so
      // it is printed only on success. The format carries its own newline.
      if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local) != 0) {
        std::printf("Running on %s", text);
      }
    }
  }
  std::printf("\nMaximum number of alleles = %d\n\n", MAX_ALLELES);
}

void run_builtin_example(AnalysisState& state) {
  std::printf("Usage: hapdis <ld file> [>outfile]\n\n");
  std::printf("ld file contains the following information\n\n");
  std::printf("line 1: <allles at locus 1> <alleles at locus 2> <sample size>\n");
  std::printf("line 2- haplotype frequencies\n\n");
  std::printf("Otherwise uses internal example:\n\n");

  state.sample_size = 481;
  // Packed order for two alleles at each locus: haplotypes 1/1, 1/2, 2/1, 2/2 in slots 0 to 3.
  // Rounded to six places, they sum to 1.000001.
  state.hap_freq[0] = 0.442356;
  state.hap_freq[1] = 0.291532;
  state.hap_freq[2] = 0.245794;
  state.hap_freq[3] = 0.020319;
  // 2 * 481 = 962 chromosomes.
  state.n_haplotypes = 2 * state.sample_size;

  // The header is literal text, so a change to the sample size above must be repeated here.
  std::printf("2 2 481\n");
  std::printf("%lf\n%lf\n%lf\n%lf\n", state.hap_freq[0], state.hap_freq[1], state.hap_freq[2],
              state.hap_freq[3]);
  std::printf("\nPress <Return> to continue ...\n");
  // Output sent to a file or pipe is block-buffered; without the flush the prompt could stay
  // unseen while getchar waits.
  std::fflush(stdout);
  (void)std::getchar();

  two_allele_analysis(state);
}

void analyse_file(AnalysisState& state, const char* path) {
  read_input(state, path);
  // Derived from the sample size, so it is set after the read and before any later step.
  state.n_haplotypes = 2 * state.sample_size;
  // A haplotype-frequency file skips this block, having no genotype counts to estimate from or
  // test.
  if (state.input_kind == GENOTYPE_RECORDS || state.input_kind == GENOTYPE_TABLE) {
    double initial_loglik = 0;
    double final_loglik = 0;
    estimate_haplotypes(state, &initial_loglik, &final_loglik);
    report_genotype_tests(state, initial_loglik, final_loglik);
  }
  // A two-by-two input gets both this analysis and the general report; other sizes get the report
  // alone.
  if (state.alleles1 == 2 && state.alleles2 == 2) two_allele_analysis(state);
  disequilibrium_report(state);
}
