// Windows along the genome: the bases of --window-kb, which later sites lie in
// a site's window, the pairs list_pairs keeps (counted by hand), and the
// blocks of a streamed scan, whose pairs one after another must be those of
// the whole list while each block holds no more than its sites and their
// windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan.h"
#include "scan/window.h"

namespace {

using namespace hapdis;

LocusData site(const std::string& chrom, std::int64_t pos) {
  LocusData locus;
  locus.name = chrom + ":" + std::to_string(pos);
  locus.allele_names = {"A", "C"};
  locus.alleles = {0, 1, 1, 1};
  locus.position = {chrom, pos};
  return locus;
}

Dataset sites(const std::vector<std::pair<std::string, std::int64_t>>& positions) {
  Dataset data;
  data.source = "test";
  data.individual_ids = {"i1", "i2"};
  for (const auto& [chrom, pos] : positions) data.loci.push_back(site(chrom, pos));
  return data;
}

std::vector<std::size_t> every_locus(const Dataset& data) {
  std::vector<std::size_t> loci(data.loci.size());
  for (std::size_t l = 0; l < loci.size(); ++l) loci[l] = l;
  return loci;
}

using NamedPair = std::pair<std::string, std::string>;

std::vector<NamedPair> names_of(const Dataset& data, const std::vector<PairJob>& jobs) {
  std::vector<NamedPair> names;
  for (const PairJob& job : jobs) {
    names.emplace_back(data.loci[job.locus1].name + (job.group == ALL_GROUPS ? "" : "/" + std::to_string(job.group)),
                       data.loci[job.locus2].name);
  }
  return names;
}

ScanWindow window(std::optional<std::int64_t> bases, std::optional<std::size_t> sites_in) {
  ScanWindow w;
  w.bases = bases;
  w.sites = sites_in;
  return w;
}

TEST(Window, KilobasesBecomeWholeBases) {
  // PLINK 1.9 with --ld-window-kb 99.981 keeps a pair 99,981 bp apart and
  // with 99.98 drops it (tests/data/vcf/plink/README.md): the bound is
  // kb * 1000 bases, the decimal product's rounding forgiven.
  const std::pair<double, std::int64_t> cases[] = {
      {100, 100000}, {99.981, 99981}, {99.98, 99980}, {0.1, 100}, {0.3, 300},
      {1.001, 1001}, {0.0015, 1},     {2.5e-4, 0},    {1e6, 1000000000},
  };
  for (const auto& [kb, bases] : cases) EXPECT_EQ(window_bases(kb), bases) << kb;
}

TEST(Window, LaterSiteInWindowByChromosomeBasesAndSites) {
  struct Case {
    ScanWindow window;
    GenomePosition first, later;
    std::size_t steps;
    bool inside;
  };
  const Case cases[] = {
      {window(100, {}), {"1", 1000}, {"1", 1100}, 7, true},   // the bound is included
      {window(100, {}), {"1", 1000}, {"1", 1101}, 1, false},
      {window(100, {}), {"1", 1000}, {"1", 1000}, 1, true},   // two records at one position
      {window(100, {}), {"1", 1000}, {"2", 1000}, 1, false},  // never across chromosomes
      {window({}, 3), {"1", 1}, {"1", 1000000}, 2, true},     // S sites: the site and S - 1 after it
      {window({}, 3), {"1", 1}, {"1", 2}, 3, false},
      {window({}, 3), {"1", 1}, {"2", 2}, 1, false},
      {window(100, 3), {"1", 1}, {"1", 50}, 3, false},        // both bounds hold
      {window(100, 3), {"1", 1}, {"1", 500}, 1, false},
      {window({}, {}), {"1", 1}, {"2", 5}, 100, true},        // no window: every pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_window(c.window, c.first, c.later, c.steps), c.inside)
        << c.first.chrom << ":" << c.first.pos << " " << c.later.chrom << ":" << c.later.pos << " steps " << c.steps;
  }
}

TEST(Window, ListPairsKeepsThePairsInTheWindow) {
  // chr1 at 100, 200, 350, 1000 and chr2 at 50, 60. By hand: 200 bases keep
  // 100-200, 200-350 and 50-60 (350 - 100 = 250 is too far); two sites
  // (each with the next) keep 100-200, 200-350, 350-1000 and 50-60; both
  // windows at once the pairs both keep; no window all 15.
  const Dataset data = sites({{"chr1", 100}, {"chr1", 200}, {"chr1", 350}, {"chr1", 1000}, {"chr2", 50}, {"chr2", 60}});
  const NamedPair p100_200{"chr1:100", "chr1:200"}, p200_350{"chr1:200", "chr1:350"},
      p350_1000{"chr1:350", "chr1:1000"}, p50_60{"chr2:50", "chr2:60"};
  struct Case {
    ScanWindow window;
    std::vector<NamedPair> pairs;
  };
  const Case cases[] = {
      {window(200, {}), {p100_200, p200_350, p50_60}},
      {window({}, 2), {p100_200, p200_350, p350_1000, p50_60}},
      {window(200, 2), {p100_200, p200_350, p50_60}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_of(data, list_pairs(data, every_locus(data), {}, c.window)), c.pairs);
  }
  EXPECT_EQ(list_pairs(data, every_locus(data), {}).size(), 15u);
  // Steps count along the listed loci: without chr1:200, 100-350 is next door.
  const std::vector<NamedPair> without_200{{"chr1:100", "chr1:350"}, p350_1000, p50_60};
  EXPECT_EQ(names_of(data, list_pairs(data, {0, 2, 3, 4, 5}, {}, window({}, 2))), without_200);
}

// 80 sites on three chromosomes with gaps of 0 to 240 bases, for the blocks.
Dataset irregular_sites() {
  std::vector<std::pair<std::string, std::int64_t>> positions;
  std::uint64_t state = 12345;
  for (const char* chrom : {"1", "2", "10"}) {
    std::int64_t pos = 1;
    const int count = chrom[0] == '2' ? 5 : 37;  // a short chromosome in the middle
    for (int s = 0; s < count; ++s) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      pos += static_cast<std::int64_t>((state >> 33) % 241);
      positions.emplace_back(chrom, pos);
    }
    positions.emplace_back(chrom, pos);  // and one more at the same position
  }
  return sites(positions);
}

TEST(SiteBlocks, BlocksHoldThePairsOfTheWholeListInItsOrder) {
  const Dataset whole = irregular_sites();
  const ScanWindow windows[] = {window(500, {}), window({}, 4), window(300, 6), window(1, {}), window(100000, {})};
  for (const bool grouped : {false, true}) {
    Dataset shell = whole;
    if (grouped) {
      shell.group_names = {"g1", "g2"};
      shell.group_of = {0, 1};
    }
    for (const ScanWindow& w : windows) {
      const std::vector<NamedPair> expected = names_of(shell, list_pairs(shell, every_locus(shell), {}, w));
      std::size_t largest_window = 0;
      for (std::size_t x = 0; x < whole.loci.size(); ++x) {
        std::size_t y = x + 1;
        while (y < whole.loci.size() && in_window(w, whole.loci[x].position, whole.loci[y].position, y - x)) ++y;
        largest_window = std::max(largest_window, y - x - 1);
      }
      for (const auto& [pairs, max_firsts] : std::vector<std::pair<std::size_t, std::size_t>>{
               {1, 1000}, {7, 1000}, {1000, 3}, {40, 10}, {100000, 100000}}) {
        SCOPED_TRACE("window " + std::to_string(w.bases.value_or(-1)) + " bases " +
                     std::to_string(w.sites.value_or(0)) + " sites, blocks of " + std::to_string(pairs) +
                     " pairs or " + std::to_string(max_firsts) + " sites" + (grouped ? ", groups" : ""));
        std::size_t read = 0;
        SiteBlocks blocks(
            [&](LocusData& locus) {
              if (read == whole.loci.size()) return false;
              locus = whole.loci[read++];
              return true;
            },
            shell, w, pairs, max_firsts);
        std::vector<NamedPair> got;
        std::size_t handed = 0;  // first sites handed on so far
        SiteBlock block;
        while (blocks.next(block)) {
          EXPECT_GE(block.firsts, 1u);
          EXPECT_LE(block.firsts, max_firsts);
          EXPECT_LE(block.data.loci.size(), block.firsts + largest_window);
          EXPECT_EQ(block.data.individual_ids, whole.individual_ids);
          EXPECT_EQ(block.data.group_names, shell.group_names);
          // Consecutive sites of the stream, from the first not handed on yet.
          for (std::size_t l = 0; l < block.data.loci.size(); ++l) {
            ASSERT_EQ(block.data.loci[l].name, whole.loci[handed + l].name);
          }
          // Read no further than one site past the block's windows.
          EXPECT_LE(read, handed + block.data.loci.size() + 1);
          handed += block.firsts;
          const std::vector<NamedPair> names = names_of(block.data, block.jobs);
          got.insert(got.end(), names.begin(), names.end());
        }
        EXPECT_EQ(handed, whole.loci.size());
        EXPECT_EQ(got, expected);
      }
    }
  }
}

// Site l of irregular_sites() with 2 + l % 5 alleles, for the haplotypes of its pairs.
Dataset irregular_sites_of_many_alleles() {
  Dataset data = irregular_sites();
  for (std::size_t l = 0; l < data.loci.size(); ++l) data.loci[l].allele_names.resize(2 + l % 5, "N");
  return data;
}

TEST(CountWindowPairs, EachSitesPairsAreThoseListPairsKeeps) {
  const Dataset data = irregular_sites_of_many_alleles();
  for (const ScanWindow& w : {window(500, {}), window({}, 4), window(300, 6), window(1, {}), window(100000, {})}) {
    std::vector<FirstSitePairs> expected(data.loci.size());
    for (const PairJob& job : list_pairs(data, every_locus(data), {}, w)) {
      ++expected[job.locus1].pairs;
      expected[job.locus1].haplotypes +=
          data.loci[job.locus1].allele_names.size() * data.loci[job.locus2].allele_names.size();
    }
    std::size_t read = 0;
    const std::vector<FirstSitePairs> got = count_window_pairs(
        [&](GenomePosition& position, std::size_t& alleles) {
          if (read == data.loci.size()) return false;
          position = data.loci[read].position;
          alleles = data.loci[read++].allele_names.size();
          return true;
        },
        w);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t x = 0; x < got.size(); ++x) {
      EXPECT_EQ(got[x].pairs, expected[x].pairs) << "site " << x << ", window " << w.bases.value_or(-1);
      EXPECT_EQ(got[x].haplotypes, expected[x].haplotypes) << "site " << x << ", window " << w.bases.value_or(-1);
    }
  }
}

TEST(SiteBlocks, AShardsFirstSitesHoldTheirWindowsPairsAndReadNoFurther) {
  // A stream that starts at site `first` (the sites before it belong to
  // other shards) and hands on `count` first sites: their pairs are those of
  // the whole list whose first site is among them, across the shard's end.
  const Dataset whole = irregular_sites();
  for (const ScanWindow& w : {window(500, {}), window({}, 4), window(1, {})}) {
    const std::vector<PairJob> all = list_pairs(whole, every_locus(whole), {}, w);
    for (const auto& [first, count] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 10}, {10, 25}, {36, 2}, {70, 11}, {5, 0}, {81, 0}}) {
      SCOPED_TRACE("first sites " + std::to_string(first) + " and " + std::to_string(count) + " after, window " +
                   std::to_string(w.bases.value_or(-1)) + " bases " + std::to_string(w.sites.value_or(0)) + " sites");
      std::vector<NamedPair> expected;
      std::size_t last_reached = first;  // one past the last site of the shard's windows
      for (const PairJob& job : all) {
        if (job.locus1 < first || job.locus1 >= first + count) continue;
        expected.emplace_back(whole.loci[job.locus1].name, whole.loci[job.locus2].name);
        last_reached = std::max(last_reached, job.locus2 + 1);
      }
      if (count > 0) last_reached = std::max(last_reached, first + count);
      std::size_t read = first;
      SiteBlocks blocks(
          [&](LocusData& locus) {
            if (read == whole.loci.size()) return false;
            locus = whole.loci[read++];
            return true;
          },
          whole, w, 7, 1000, count);
      std::vector<NamedPair> got;
      SiteBlock block;
      while (blocks.next(block)) {
        const std::vector<NamedPair> names = names_of(block.data, block.jobs);
        got.insert(got.end(), names.begin(), names.end());
      }
      EXPECT_EQ(got, expected);
      // One site past the windows tells where they end; none at all for no first site.
      EXPECT_LE(read, count == 0 ? first : last_reached + 1);
      EXPECT_FALSE(blocks.next(block));
    }
  }
}

TEST(SiteBlocks, EachSiteIsPreparedOnceInStreamOrderBeforeABlockHoldsIt) {
  // The preparation marks a site (phased) and counts the calls for it: a
  // block's sites, first and later ones, are the prepared ones, whatever
  // block they come again in, and each is given once.
  const Dataset whole = irregular_sites();
  for (const ScanWindow& w : {window(500, {}), window({}, 4), window(1, {}), window(100000, {})}) {
    for (const auto& [pairs, max_firsts] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 1000}, {7, 1000}, {1000, 3}, {100000, 100000}}) {
      SCOPED_TRACE("window " + std::to_string(w.bases.value_or(-1)) + " bases " + std::to_string(w.sites.value_or(0)) +
                   " sites, blocks of " + std::to_string(pairs) + " pairs or " + std::to_string(max_firsts) + " sites");
      std::size_t read = 0;
      std::vector<std::string> given;  // the sites given to the preparation, in order
      SiteBlocks blocks(
          [&](LocusData& locus) {
            if (read == whole.loci.size()) return false;
            locus = whole.loci[read++];
            return true;
          },
          whole, w, pairs, max_firsts, SIZE_MAX, [&](const std::vector<LocusData*>& fresh) {
            for (LocusData* locus : fresh) {
              EXPECT_FALSE(locus->phased) << locus->name << " given again";
              locus->phased = true;
              given.push_back(locus->name);
            }
          });
      SiteBlock block;
      std::size_t blocks_seen = 0;
      while (blocks.next(block)) {
        ++blocks_seen;
        for (const LocusData& locus : block.data.loci) EXPECT_TRUE(locus.phased) << locus.name << " not prepared";
        // Given no later than the block that first holds it, and no site beyond those read.
        EXPECT_EQ(given.size(), read);
      }
      ASSERT_EQ(given.size(), whole.loci.size());
      for (std::size_t l = 0; l < given.size(); ++l) EXPECT_EQ(given[l], whole.loci[l].name);
      EXPECT_GE(blocks_seen, 1u);
    }
  }
}

TEST(SiteBlocks, AnEmptyStreamHasNoBlock) {
  SiteBlocks blocks([](LocusData&) { return false; }, sites({}), window(100, {}), 10, 10);
  SiteBlock block;
  EXPECT_FALSE(blocks.next(block));
  EXPECT_FALSE(blocks.next(block));
}

}  // namespace
