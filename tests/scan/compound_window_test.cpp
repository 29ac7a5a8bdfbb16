// The pairs of a compound locus in a windowed scan: in the window when each
// of its loci is in the window of the other locus, worked by hand from the
// sites' positions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scan/partial_pair.h"
#include "scan/scan.h"

namespace {

using namespace hapdis;

// Sites s1..s4 of chr1 at 100, 1600, 3100 and 4600, s5 of chr2 at 100; four
// individuals typed 1/2 at each.
Dataset sites() {
  Dataset data;
  data.source = "test";
  data.individual_ids = {"a", "b", "c", "d"};
  const std::vector<std::pair<std::string, std::int64_t>> places = {
      {"chr1", 100}, {"chr1", 1600}, {"chr1", 3100}, {"chr1", 4600}, {"chr2", 100}};
  for (std::size_t l = 0; l < places.size(); ++l) {
    LocusData locus;
    locus.name = "s" + std::to_string(l + 1);
    locus.allele_names = {"1", "2"};
    locus.alleles = {0, 1, 0, 1, 0, 1, 0, 1};
    locus.position = {places[l].first, places[l].second};
    data.loci.push_back(std::move(locus));
  }
  return data;
}

struct WindowCase {
  ScanWindow window;
  std::vector<std::string> pairs;  // "locus1 locus2" of the compound's pairs, in order
};

class CompoundWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(CompoundWindow, EachOfItsLociInTheOtherOnesWindow) {
  Dataset data = sites();
  const std::optional<std::size_t> compound = compound_locus(data, "s1~s2", MAX_COMPOUND_HAPLOTYPES).index;
  ASSERT_TRUE(compound.has_value());
  const std::vector<PairJob> jobs = list_pairs(data, {2, 3, 4, *compound}, {}, GetParam().window);
  std::vector<std::string> pairs;
  for (const PairJob& job : jobs) {
    if (job.locus1 == *compound) pairs.push_back(data.loci[job.locus1].name + " " + data.loci[job.locus2].name);
  }
  EXPECT_EQ(pairs, GetParam().pairs);
}

// s1 to s3 is 3000 bases and two sites on, s1 to s4 4500 and three; s5
// lies on another chromosome.
INSTANTIATE_TEST_SUITE_P(
    Windows, CompoundWindow,
    testing::Values(WindowCase{{}, {"s1~s2 s3", "s1~s2 s4", "s1~s2 s5"}},
                    WindowCase{{.bases = 100000, .sites = std::nullopt}, {"s1~s2 s3", "s1~s2 s4"}},
                    WindowCase{{.bases = 3000, .sites = std::nullopt}, {"s1~s2 s3"}},
                    WindowCase{{.bases = 2999, .sites = std::nullopt}, {}},
                    WindowCase{{.bases = std::nullopt, .sites = 4}, {"s1~s2 s3", "s1~s2 s4"}},
                    WindowCase{{.bases = std::nullopt, .sites = 3}, {"s1~s2 s3"}},
                    WindowCase{{.bases = std::nullopt, .sites = 2}, {}},
                    WindowCase{{.bases = 100000, .sites = 3}, {"s1~s2 s3"}}));

}  // namespace
