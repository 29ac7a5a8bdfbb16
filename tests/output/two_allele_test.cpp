// The printed lines of the two-allele analysis: the reference run of the
// built-in example, and nan where a value is undefined.
#include <gtest/gtest.h>

#include <string>

#include "core/pair_analysis.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;

namespace {

std::string two_allele_lines(double p11, double p12, double p21, double p22, double n) {
  const double hap_freq[4] = {p11, p12, p21, p22};
  const TwoAlleleResult result = two_allele_analysis(hap_freq, n);
  return written_by([&](std::FILE* out) { print_two_allele(out, result); });
}

}  // namespace

TEST(TwoAlleleLines, PrintsTheBuiltInExampleAsTheReferenceRun) {
  EXPECT_EQ(two_allele_lines(0.442356, 0.291532, 0.245794, 0.020319, 962),
            "\nDisequilibria, expectations and variances\n\n"
            "   D \t-0.062669 -0.062604  0.000028\n"
            "Dmax \t 0.082988  0.082901  0.000025\n"
            "  D' \t-0.755161            0.002601\n\n"
            "Chi-squared statistic for D = 90.15, df = 1, p = 0.0000\n");
}

TEST(TwoAlleleLines, ZeroMarginPrintsNanWhereUndefined) {
  struct Case {
    const char* what;
    double p11, p12, p21, p22, n;
    const char* lines;
  };
  const Case cases[] = {
      // Locus-1 allele 2 absent: pa = 0, D = 0.5 - 1 x 0.5 = 0, Dmax = pa qB = 0,
      // so D' = 0/0 and X2 = 0/0.
      {"0/0", 0.5, 0.5, 0, 0, 100,
       "   D \t 0.000000  0.000000  0.000000\n"
       "Dmax \t 0.000000  0.000000  0.000000\n"
       "  D' \t      nan                 nan\n\n"
       "Chi-squared statistic for D = nan, df = 1, p = nan\n"},
      // Unnormalised with pa = 0: pA = 0.75, qB = 0.5, qb = 0.25, D = 0.5 - 0.375
      // = 0.125, E(D) = 7 x 0.125 / 8 = 0.109375, Var(D) = ((-0.75)(0.125)(-0.25)
      // - 0.015625) / 8 = 0.0009765625; Dmax = 0 so D' = D/0 and X2 = 0.125/0.
      {"D/0", 0.5, 0.25, 0, 0, 8,
       "   D \t 0.125000  0.109375  0.000977\n"
       "Dmax \t 0.000000  0.000000  0.000000\n"
       "  D' \t      nan                 nan\n\n"
       "Chi-squared statistic for D = nan, df = 1, p = nan\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(two_allele_lines(c.p11, c.p12, c.p21, c.p22, c.n),
              std::string("\nDisequilibria, expectations and variances\n\n") + c.lines)
        << c.what;
  }
}
