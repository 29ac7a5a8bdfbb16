// The largest haplotype table of a file, 50 alleles at each locus, through the
// whole run of hapdis FILE.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/hapdis_run.h"
#include "test_support.h"

namespace {

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(LargestTable, FiftyByFiftyAtEquilibriumGivesTheWholeReport) {
  // Allele frequencies k/1275 at both loci (they sum to 1), haplotypes their
  // products: linkage equilibrium, so every D, every chi-square and the
  // Kullback-Leibler information vanish, and the table test has 49 x 49 df.
  std::ostringstream file;
  file << "50 50 1000\n";
  file.precision(17);
  for (int i = 1; i <= 50; ++i) {
    for (int j = 1; j <= 50; ++j) file << (i / 1275.0) * (j / 1275.0) << "\n";
  }
  const TempFile input(file.str());
  const std::string out = written_by([&](std::FILE* stream) { hapdis::analyse_file(stream, input.path()); });

  EXPECT_NE(out.find("2500 haplotype frequencies based on a sample of 1000 diploid individuals\n"),
            std::string::npos);
  EXPECT_NE(out.find(" * alleles present in the data are 50, 50\n"), std::string::npos);
  EXPECT_NE(out.find("\nChi-squared statistic = 0.00, df = 2401, p = 1.0000\n"), std::string::npos);
  // V is 0 at equilibrium, so its SD (divided by V) is undefined.
  EXPECT_NE(out.find("Cramer's V (W/[min(50,50)-1]^0.5) = 0.0000, SD = nan\n"), std::string::npos);
  EXPECT_NE(out.find("\nKullback-Leibler information = 0.000000\n"), std::string::npos);
  // Eight allele-by-allele tables, each with a row labelled 50 that has 50 cells.
  EXPECT_EQ(count_of(out, "\n    50      "), 8);
  EXPECT_EQ(count_of(out, "nan"), 1);
  EXPECT_EQ(count_of(out, "inf"), count_of(out, "information"));
}
