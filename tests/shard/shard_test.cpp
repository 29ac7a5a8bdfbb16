// The split of a scan into shards: K/N and Slurm job arrays read into shard
// numbers, the balanced runs of pairs (checked by hand on small lists, and on
// every split of a longer list for the properties a merge relies on), the
// manifest read back as written and refused when damaged, and the merge's
// checks and row copying.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "model/input_error.h"
#include "run/manifest.h"
#include "run/shard.h"
#include "run/shard_merge.h"


namespace {

using namespace hapdis;

// Each text goes through parse_shard, and a refusal is an empty optional, not an exception. K must
// lie in 1..N, so 0/3 and 4/3 are refused. Signs, spaces and trailing text are refused too.
// "010/12" reads as 10 of 12: a leading zero does not switch to octal, which would give 8. The
// 20-digit N does not fit in 64 bits and has to be refused, not wrapped.
TEST(ParseShard, AcceptsKOfNAndNothingElse) {
  struct Case {
    const char* text;
    // The inner {} in the table is an empty optional, meaning that parse_shard must refuse the
    // text.
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  const Case cases[] = {
      {"1/1", {{1, 1}}},  {"3/7", {{3, 7}}},  {"7/7", {{7, 7}}}, {"010/12", {{10, 12}}},
      {"0/3", {}},        {"4/3", {}},        {"3", {}},         {"/3", {}},
      {"1/", {}},         {"-1/3", {}},       {"+1/3", {}},      {"1 /3", {}},
      {"1/3 ", {}},       {"1/3/5", {}},      {"a/3", {}},       {"1/99999999999999999999", {}},
      {"slurm", {}},      {"", {}},
  };
  for (const Case& c : cases) {
    const std::optional<ShardSpec> got = parse_shard(c.text);
    // ASSERT, not EXPECT: once the two agree on has_value(), a filled `got` implies a filled
    // `expected`, so the dereferences below are defined.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->k, c.expected->first) << c.text;
      EXPECT_EQ(got->n, c.expected->second) << c.text;
    }
  }
}

// The shard number is the task's place in the array, counted from 1: (ID - MIN) / STEP + 1. Task 6
// of 0-9:3 gives 6 / 3 + 1 = 3 of 4, and task 5 of 0-9 gives 6 of 10. With COUNT alone the tasks
// are taken to start at 1, so task 2 of 2 is shard 2/2. A list such as 1,4,9 has 3 tasks where the
// range 1-9 has 9, and is refused because the place of a task in it cannot be worked out.
TEST(SlurmShard, TaskOfTheArray) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::size_t k, n;  // expected shard; n == 0 for a refusal
    const char* message;  // part of the refusal
  };
  const Case cases[] = {
      // sbatch --array=1-4, task 3
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "4"}}, 3, 4, ""},
      // older Slurm without COUNT: N from MIN and MAX
      {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "9"}}, 6, 10, ""},
      // --array=0-9:3 is tasks 0, 3, 6, 9
      {{{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "3"}}, 3, 4, ""},
      // COUNT alone
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}, 2, 2, ""},
      {{}, 0, 0, "SLURM_ARRAY_TASK_ID is not set"},
      {{{"SLURM_ARRAY_TASK_ID", "2"}}, 0, 0, "neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX"},
      {{{"SLURM_ARRAY_TASK_ID", "x2"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}, 0, 0,
       "SLURM_ARRAY_TASK_ID is \"x2\", not a whole number"},
      // --array=1,4,9: three tasks that are not a range
      {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "9"}}, 0, 0, "tasks are not the range 1-9"},
      {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, 0, 0,
       "is not a task of the array from 1"},
      {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, 0, 0, "lies beyond the array's 3 tasks"},
  };
  for (const Case& c : cases) {
    // Stands in for the process environment, so that the cases neither depend on nor change the
    // real one. As with std::getenv, an unset name gives nullptr. The returned pointer belongs to
    // the string in c.environment and stays valid while the case does.
    const auto getenv = [&](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    // No accepted case has n == 0, so 0 is free to mark a refusal.
    if (c.n == 0) {
      try {
        slurm_shard(getenv);
        ADD_FAILURE() << "accepted; expected: " << c.message;
      } catch (const std::invalid_argument& error) {
        // Just a part of the message is compared. An exception of another type is not caught here
        // and fails the test.
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    } else {
      const ShardSpec got = slurm_shard(getenv);
      EXPECT_EQ(got.k, c.k);
      EXPECT_EQ(got.n, c.n);
    }
  }
}

// An unset variable gives 0, which tells the caller that Slurm set no number of threads. A
// variable set to "0" is a different thing and throws, as does text that is not a number.
TEST(SlurmShard, ThreadsFromCpusPerTask) {
  // Builds a lookup that knows a single variable. The inner lambda captures `value` by copy
  // because it is used after the outer call has returned.
  const auto with = [](const char* value) {
    return [value](const char* name) -> const char* {
      return std::string(name) == "SLURM_CPUS_PER_TASK" ? value : nullptr;
    };
  };
  EXPECT_EQ(slurm_threads(with(nullptr)), 0);
  EXPECT_EQ(slurm_threads(with("8")), 8);
  EXPECT_THROW(slurm_threads(with("0")), std::invalid_argument);
  EXPECT_THROW(slurm_threads(with("eight")), std::invalid_argument);
}

// Each job's shard (from 1) under a split into n.
std::vector<std::size_t> shard_of_each(const std::vector<std::uint64_t>& costs, std::size_t n) {
  // Shards are numbered from 1, so a 0 left at the end is a job that no shard holds, and it shows
  // up in the comparison with the expected list.
  std::vector<std::size_t> of(costs.size(), 0);
  for (std::size_t k = 1; k <= n; ++k) {
    const ShardPairs held = shard_pairs(costs, {k, n});
    for (std::size_t i = held.first; i < held.first + held.count; ++i) of[i] = k;
  }
  return of;
}

// A job goes to the shard in which the midpoint of its cost falls: floor(midpoint * n / total) +
// 1, at most n. For costs {1, 1} and n = 5 the midpoints 0.5 and 1.5 give 1.25 and 3.75, so shards
// 2 and 4. With {0, 1, 1, 0, 0} and n = 2 the last midpoint, 2, would give shard 3 and is held to
// 2. When the total is 0 there is nothing to divide by, and the jobs all go to shard 1.
TEST(ShardPairs, SplitsWorkedByHand) {
  struct Case {
    std::vector<std::uint64_t> costs;
    std::size_t n;
    std::vector<std::size_t> shards;  // each job's shard
  };
  const Case cases[] = {
      // Equal costs: midpoints 0.5, 1.5, 2.5, 3.5 of 4, halves at 2.
      {{1, 1, 1, 1}, 2, {1, 1, 2, 2}},
      // Midpoints 1.5, 3.5, 4.5, 5.5 of 6: the costly first job is a shard of its own.
      {{3, 1, 1, 1}, 2, {1, 2, 2, 2}},
      // Thirds at 2 and 4 of 6: midpoints 0.5, 2, 4.5, 5.5; a midpoint on a boundary goes up.
      {{1, 2, 2, 1}, 3, {1, 2, 3, 3}},
      // Midpoints 0.5, 1.5 of 2 with boundaries at 0.4, 0.8, 1.2, 1.6: shards 2 and 4.
      {{1, 1}, 5, {2, 4}},
      {{5, 7, 11}, 1, {1, 1, 1}},
      {{}, 3, {}},
      // Sites without pairs cost 0: at the start shard 1, at the end (midpoint
      // 2 of 2) the last shard, never none.
      {{0, 1, 1, 0, 0}, 2, {1, 1, 2, 2, 2}},
      {{0, 0, 0}, 3, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shard_of_each(c.costs, c.n), c.shards) << "n = " << c.n;
  }
  // With more shards than jobs the empty shards lie where their jobs would
  // start, so that shards in the order of K still tile the list.
  EXPECT_EQ(shard_pairs({1, 1}, {1, 5}).first, 0u);
  // The two jobs are in shards 2 and 4, so shard 3 is empty and starts at job 1, after the job of
  // shard 2. Shard 5 is empty and starts at 2, the end of the list.
  EXPECT_EQ(shard_pairs({1, 1}, {3, 5}).first, 1u);
  EXPECT_EQ(shard_pairs({1, 1}, {5, 5}).first, 2u);
  // Shard 1 holds all three jobs of cost 0, so shard 2 starts at the end of the list, not at 0.
  EXPECT_EQ(shard_pairs({0, 0, 0}, {2, 3}).first, 3u);
}

// Splits first sites by the midpoint rule on the second number of each entry, the haplotypes. The
// first number, the pairs, is just summed to find where a shard's pairs begin. For shard 2/2, site
// 0 (midpoint 5) lies below the half at 18 and sites 1 to 3 above it, so the shard starts at pair
// 2 and holds 2 + 1 + 0 = 3 of the 5 pairs.
TEST(ShardSites, RunsOfFirstSitesWithAllTheirPairs) {
  // Sites of 2, 3, 2, 4 alleles, 1 kb apart, in windows of 2 kb: pairs
  // 2, 2, 1, 0 and haplotypes 2x3 + 2x2 = 10, 3x2 + 3x4 = 18, 2x4 = 8, 0.
  // Halves at 18: midpoints 5, 19, 32, 36; thirds at 12 and 24: 5 | 19 | 32, 36.
  const std::vector<FirstSitePairs> sites = {{2, 10}, {2, 18}, {1, 8}, {0, 0}};
  struct Case {
    ShardSpec shard;
    // An empty shard still gets the positions where its sites and pairs would start: 3/7 is first
    // site 1 and first pair 2 with counts of 0. The merge needs this to see the shards follow one
    // another without a gap.
    ShardSites held;  // first site, sites, first pair, pairs, pairs in run
  };
  const Case cases[] = {
      {{1, 1}, {0, 4, 0, 5, 5}}, {{1, 2}, {0, 1, 0, 2, 5}}, {{2, 2}, {1, 3, 2, 3, 5}},
      {{1, 3}, {0, 1, 0, 2, 5}}, {{2, 3}, {1, 1, 2, 2, 5}}, {{3, 3}, {2, 2, 4, 1, 5}},
      {{3, 7}, {1, 0, 2, 0, 5}},  // a seventh is 36/7: no midpoint in [10.3, 15.4)
  };
  for (const Case& c : cases) {
    const ShardSites got = shard_sites(sites, c.shard);
    // Comparing the five numbers as vectors makes a mismatch print them all together.
    EXPECT_EQ(std::vector<std::uint64_t>({got.first_site, got.sites, got.first_pair, got.pairs, got.pairs_in_run}),
              std::vector<std::uint64_t>({c.held.first_site, c.held.sites, c.held.first_pair, c.held.pairs,
                                          c.held.pairs_in_run}))
        << c.shard.k << "/" << c.shard.n;
  }
}

// Checks the two properties for seven shard counts: the shards follow one another from job 0 to
// the end without gap or overlap, and the cost of a shard stays near total / n. With 1000 shards
// for 300 jobs at least 700 shards are empty, and they have to keep the sequence too.
TEST(ShardPairs, EverySplitTilesTheListAndIsBalanced) {
  // Costs of a real-looking scan: loci of 2 to 40 alleles in 300 individuals.
  std::vector<std::uint64_t> costs;
  // A fixed seed and plain 64-bit arithmetic give the same costs on each platform and run. The
  // multiplication below wraps around, which is defined for unsigned integers.
  std::uint64_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The factors come from the upper bits of the seed, since the low bits of such a generator
    // repeat after short periods. The remainder by 39 is 0 to 38, so the allele counts are 2 to 40
    // and a cost lies between 300 * 2 * 2 = 1200 and 300 * 40 * 40 = 480000.
    costs.push_back(300 * (2 + (seed >> 33) % 39) * (2 + (seed >> 45) % 39));
  }
  std::uint64_t total = 0, largest = 0;
  for (const std::uint64_t c : costs) {
    total += c;
    largest = std::max(largest, c);
  }
  for (const std::size_t n : {1u, 2u, 7u, 64u, 299u, 300u, 1000u}) {
    // The job at which the next shard has to start, which is the sum of the counts so far.
    std::size_t next = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      const ShardPairs held = shard_pairs(costs, {k, n});
      // Stops at the first shard out of place, since the starts of the shards after it would be
      // off as well.
      ASSERT_EQ(held.first, next) << k << "/" << n;
      next += held.count;
      std::uint64_t cost = 0;
      for (std::size_t i = held.first; i < held.first + held.count; ++i) cost += costs[i];
      // Within one job's cost of an even share.
      const double share = static_cast<double>(total) / static_cast<double>(n);
      // The bound follows from the midpoint rule. A cut between two jobs lies at most half a job's
      // cost from the ideal boundary, and a shard has two cuts, so its cost differs from the share
      // by at most one largest job. It holds for empty shards as well.
      EXPECT_LE(std::abs(static_cast<double>(cost) - share), static_cast<double>(largest)) << k << "/" << n;
    }
    // The start checks alone would not notice jobs left over after the last shard.
    EXPECT_EQ(next, costs.size()) << "n = " << n;
  }
}

// The four costs add up to 2^64, one more than a 64-bit integer can hold, so a plain sum would
// come out as 0. The midpoints lie at 1/8, 3/8, 5/8 and 7/8 of the total, which for 1000 shards is
// 125, 375, 625 and 875, so shards 126, 376, 626 and 876.
TEST(ShardPairs, HugeCostsDoNotOverflow) {
  const std::uint64_t big = std::uint64_t{1} << 62;
  EXPECT_EQ(shard_of_each({big, big, big, big}, 1000), (std::vector<std::size_t>{126, 376, 626, 876}));
}

// A valid manifest of a completed shard: number 2 of 3, with pairs 2 and 3 (from 0) of a run of 6.
// The other helpers start from it, and the damage cases search its JSON text for values such as
// 1660, 65203 and "tsv", so a value changed here has to be changed there too.
ShardManifest example_manifest() {
  ShardManifest m;
  m.program = "hapdis-scan 1.0";
  m.input = "data/villages.tsv";
  m.input_md5 = "2a00b251b67e5a19bcbc1b9de385ad27";
  m.input_bytes = 3791;
  // The options keep their order, and std::nullopt is an option that was not given, written as
  // null in the JSON. Other tests reach --missing by its index, 1.
  m.options = {{"--format", "tsv"}, {"--missing", std::nullopt}, {"--phased", "false"}};
  m.table_format = "tsv";
  m.shard = 2;
  m.shards = 3;
  m.pairs_in_run = 6;
  m.first_pair = 2;
  m.pairs = 2;
  m.pairs_table = "pairs.2.tsv";
  // The leading zero of this CRC-32 lets the tests see that the hex text is padded to 8 digits.
  m.pairs_table_checksum = TableChecksum{1660, 0x0428a91a};
  // A key is locus1, locus2 and group, with "NA" as the group of a pair without one.
  m.first_pair_key = PairKey{"a", "drb1", "NA"};
  m.last_pair_key = PairKey{"c", "b", "NA"};
  m.alleles_table = "../alleles/alleles.2.tsv";
  m.allele_rows = 286;
  // This value is above the largest signed 32-bit number, so a reader that goes through a signed
  // type would not give it back.
  m.alleles_table_checksum = TableChecksum{65203, 0xfffffffe};
  m.completed = true;
  return m;
}

// Writes a manifest, reads it back and compares the fields, then repeats this for the forms a
// manifest can take: a shard just started, one without an alleles table, one split by first sites,
// and one without the window fields.
TEST(Manifest, ReadsBackWhatIsWritten) {
  const ShardManifest m = example_manifest();
  const ShardManifest back = parse_manifest(manifest_json(m), "m.json");
  EXPECT_EQ(back.program, m.program);
  EXPECT_EQ(back.input, m.input);
  EXPECT_EQ(back.input_md5, m.input_md5);
  EXPECT_EQ(back.input_bytes, m.input_bytes);
  EXPECT_EQ(back.options, m.options);
  EXPECT_EQ(back.table_format, m.table_format);
  EXPECT_EQ(back.shard, 2u);
  EXPECT_EQ(back.shards, 3u);
  EXPECT_EQ(back.pairs_in_run, 6u);
  EXPECT_EQ(back.first_pair, 2u);
  EXPECT_EQ(back.pairs, 2u);
  EXPECT_EQ(back.pairs_table, m.pairs_table);
  EXPECT_EQ(back.alleles_table, m.alleles_table);
  EXPECT_EQ(back.allele_rows, 286u);
  EXPECT_EQ(back.pairs_table_checksum, m.pairs_table_checksum);
  EXPECT_EQ(back.first_pair_key, m.first_pair_key);
  EXPECT_EQ(back.last_pair_key, m.last_pair_key);
  EXPECT_EQ(back.alleles_table_checksum, m.alleles_table_checksum);
  EXPECT_TRUE(back.completed);
  // The CRC-32 in 8 hex digits, leading zeros kept.
  EXPECT_NE(manifest_json(m).find("\"pairs_table_crc32\": \"0428a91a\",\n"), std::string::npos);
  EXPECT_NE(manifest_json(m).find("\"alleles_table_bytes\": 65203,\n"), std::string::npos);
  // A shard that has started has no checksums yet.
  ShardManifest started = m;
  // The checksums and keys may be absent only while `completed` is false. parse_manifest refuses a
  // completed shard without them.
  started.completed = false;
  started.pairs_table_checksum.reset();
  started.alleles_table_checksum.reset();
  started.first_pair_key.reset();
  started.last_pair_key.reset();
  const ShardManifest started_back = parse_manifest(manifest_json(started), "m.json");
  // One key stands for both here, because the reader refuses a manifest that gives just one of the
  // two.
  EXPECT_FALSE(started_back.pairs_table_checksum || started_back.alleles_table_checksum || started_back.first_pair_key);
  ShardManifest without_alleles = m;
  // An empty name means that there is no alleles table. It is written as null and read back as an
  // empty string. The checksum has to go with it, since a checksum of a table that is not named is
  // refused.
  without_alleles.alleles_table.clear();
  without_alleles.alleles_table_checksum.reset();
  EXPECT_NE(manifest_json(without_alleles).find("\"alleles_table\": null"), std::string::npos);
  EXPECT_EQ(parse_manifest(manifest_json(without_alleles), "m.json").alleles_table, "");
  EXPECT_FALSE(back.window_bases || back.window_sites || back.site_range);
  // A VCF read a window at a time: the window and the shard's first sites.
  ShardManifest streamed = m;
  // The window and the site range are set together, because a site range without a window is
  // refused. Only one of the two window bounds is given, so the other has to come back as nullopt
  // and not as 0.
  streamed.window_bases = 100000;
  // The numbers are the sites in the run, the first site and the count of sites. The shard ends at
  // 5000 + 4990 = 9990, within the 20000.
  streamed.site_range = ShardSiteRange{20000, 5000, 4990};
  const ShardManifest streamed_back = parse_manifest(manifest_json(streamed), "m.json");
  EXPECT_EQ(streamed_back.window_bases, std::optional<std::int64_t>(100000));
  EXPECT_EQ(streamed_back.window_sites, std::nullopt);
  ASSERT_TRUE(streamed_back.site_range);
  EXPECT_EQ(streamed_back.site_range->sites_in_run, 20000u);
  EXPECT_EQ(streamed_back.site_range->first_site, 5000u);
  EXPECT_EQ(streamed_back.site_range->sites, 4990u);
  // Comparing the whole text also covers the fields that are not checked one by one above.
  EXPECT_EQ(manifest_json(streamed_back), manifest_json(streamed));
  // A manifest of a version that split windowed runs by pairs alone has
  // neither field and still reads, as a shard split by pairs.
  const std::string older_text =
      std::regex_replace(manifest_json(m), std::regex("  \"(window|site_range)\": null,\n"), "");
  // Confirms that the replacement above took the fields out. If the layout of the JSON changed and
  // the pattern no longer matched, the rest would test an ordinary manifest and still pass.
  ASSERT_EQ(older_text.find("window"), std::string::npos);
  ASSERT_EQ(older_text.find("site_range"), std::string::npos);
  const ShardManifest older = parse_manifest(older_text, "m.json");
  EXPECT_FALSE(older.window_bases || older.window_sites || older.site_range);
  EXPECT_EQ(older.pairs, 2u);
  // File names are bytes; JSON holds UTF-8, so a bad byte becomes U+FFFD.
  ShardManifest latin1 = m;
  // \xfc is a u with two dots in Latin-1 but not a valid byte sequence in UTF-8. The reader gives
  // back the three bytes EF BF BD, which are U+FFFD, so such a name does not survive the round
  // trip unchanged.
  latin1.input = "data/M\xfcnchen.tsv";
  EXPECT_EQ(parse_manifest(manifest_json(latin1), "m.json").input, "data/M\xef\xbf\xbdnchen.tsv");
}

// The fuzzer's seeds are manifests as hapdis-scan writes them, with every
// field the reader asks for.
TEST(Manifest, FuzzSeedsAreManifestsAsWritten) {
  // HAPDIS_EXAMPLES is a macro set by the build, and the corpus is looked for beside the folder it
  // names. If the corpus folder does not exist, the iterator below throws and the test fails.
  const std::filesystem::path corpus = std::filesystem::path(HAPDIS_EXAMPLES) / ".." / "fuzz" / "corpus_manifest";
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // Binary mode, because the text is compared byte for byte and newlines must not be translated.
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // A seed has to match the writer's field order, spacing and final newline exactly. When
    // manifest_json changes its layout or gains a field that it writes for these seeds, they have
    // to be written anew.
    EXPECT_EQ(manifest_json(parse_manifest(text, entry.path().string())), text) << entry.path();
    ++seeds;
  }
  // Without this an empty corpus folder would pass, since the loop would compare nothing.
  EXPECT_GE(seeds, 5u);
}

// The manifest's text with one field's value replaced (or the field removed).
std::string with_field(const std::string& field, const std::string& value) {
  // Works on lines and so relies on manifest_json putting a top-level field on one line, indented
  // by two spaces. A field that is not found leaves the text as it was, and a damage case then
  // fails as "accepted".
  std::istringstream lines(manifest_json(example_manifest()));
  std::string text, line;
  while (std::getline(lines, line)) {
    const std::string key = "  \"" + field + "\": ";
    // rfind from position 0 asks whether the line starts with the key. The closing quote and colon
    // in the key keep "shard" from matching "shards", and the exact indent keeps out fields nested
    // deeper.
    if (line.rfind(key, 0) == 0) {
      // Drops the line with its comma, so the result is valid JSON only for a field that is not
      // the last one.
      if (value.empty()) continue;
      // Keeps the comma if the line had one. For field "shard" and value 4, the line `"shard": 2,`
      // becomes `"shard": 4,`.
      line = key + value + (line.back() == ',' ? "," : "");
    }
    text += line + "\n";
  }
  return text;
}

// Each case damages one thing in a valid manifest and expects the message for it. Ranges are
// checked as sums: first_pair 5 with 2 pairs ends at 7 of 6. The largest 64-bit value for "pairs"
// needs a check of its own, because 2 + 18446744073709551615 wraps around to 1, which would look
// like a place within the run. Where one change alone would meet another check first, a regex
// changes a second field along with it.
TEST(Manifest, RefusesDamagedManifests) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "m.json: not a shard manifest ("},
      {"{\"program\": ", "m.json: not a shard manifest ("},
      {"[1, 2]", "the shard manifest is not a JSON object"},
      {with_field("shard", ""), "the shard manifest has no field \"shard\""},
      {with_field("shard", "\"2\""), "field \"shard\" is not a whole number of 0 or more"},
      {with_field("shard", "-2"), "field \"shard\" is not a whole number of 0 or more"},
      {with_field("shard", "2.5"), "field \"shard\" is not a whole number of 0 or more"},
      {with_field("shard", "4"), "says shard 4 of 3"},
      {with_field("shard", "184467440731e3551615"), "m.json: not a shard manifest (number overflow"},
      {with_field("shard", "0"), "says shard 0 of 3"},
      {with_field("first_pair", "5"), "says it holds pairs 5 to 7 of a run of 6"},
      {with_field("pairs", "18446744073709551615"), "field \"pairs\" is too large"},
      {with_field("completed", "\"yes\""), "field \"completed\" is not true or false"},
      {with_field("table_format", "\"csv\""), "field \"table_format\" is \"csv\", not tsv or jsonl"},
      {std::regex_replace(manifest_json(example_manifest()), std::regex("\"options\": \\{[^}]*\\}"),
                          "\"options\": []"),
       "field \"options\" is not an object"},
      {std::regex_replace(manifest_json(example_manifest()), std::regex("\"--format\": \"tsv\""),
                          "\"--format\": 1"),
       "option \"--format\" is neither a string nor null"},
      {with_field("pairs_table", "\"\""), "field \"pairs_table\" is empty"},
      // The tables' sizes and checksums, and the first and last pair.
      {std::regex_replace(manifest_json(example_manifest()),
                          std::regex("  \"(pairs_table|alleles_table)_(bytes|crc32)\": [^\n]*\n|"
                                     "  \"(first|last)_pair_key\": [^\n]*\n"),
                          ""),
       "m.json: the shard manifest was written by an older hapdis-scan, without the sizes and checksums of its "
       "tables; run the shard again"},
      {with_field("pairs_table_crc32", "\"428a91a\""), "field \"pairs_table_crc32\" is \"428a91a\", not 8 lowercase hex digits"},
      {with_field("pairs_table_crc32", "\"0428A91A\""), "not 8 lowercase hex digits"},
      {with_field("pairs_table_crc32", "\"0428a91g\""), "not 8 lowercase hex digits"},
      {with_field("pairs_table_crc32", "1234"), "field \"pairs_table_crc32\" is not a string"},
      {with_field("pairs_table_bytes", "-1"), "field \"pairs_table_bytes\" is not a whole number of 0 or more"},
      {with_field("pairs_table_crc32", "null"),
       "gives one of \"pairs_table_bytes\" and \"pairs_table_crc32\" without the other"},
      {with_field("pairs_table_bytes", ""), "has no field \"pairs_table_bytes\""},
      {with_field("alleles_table_bytes", ""), "has no field \"alleles_table_bytes\""},
      {std::regex_replace(with_field("pairs_table_crc32", "null"), std::regex("\"pairs_table_bytes\": 1660"),
                          "\"pairs_table_bytes\": null"),
       "of a completed shard gives no size and checksum of its pairs table"},
      {std::regex_replace(with_field("alleles_table_crc32", "null"), std::regex("\"alleles_table_bytes\": 65203"),
                          "\"alleles_table_bytes\": null"),
       "of a completed shard gives no size and checksum of its alleles table"},
      {with_field("alleles_table", "null"), "gives the size and checksum of an alleles table it does not name"},
      {with_field("first_pair_key", "[\"a\", \"drb1\"]"), "field \"first_pair_key\" is neither null nor three strings"},
      {with_field("last_pair_key", "[\"a\", \"drb1\", null]"), "field \"last_pair_key\" is neither null nor three strings"},
      {with_field("first_pair_key", "\"a drb1\""), "is neither null nor three strings"},
      {with_field("first_pair_key", "null"), "gives one of \"first_pair_key\" and \"last_pair_key\" without the other"},
      {std::regex_replace(with_field("first_pair_key", "null"), std::regex("\"last_pair_key\": [^\n]*"),
                          "\"last_pair_key\": null,"),
       "of a completed shard names no first and last pair"},
      {std::regex_replace(with_field("pairs", "0"), std::regex("\"first_pair\": 2"), "\"first_pair\": 6"),
       "names a first and last pair of a shard without pairs"},
      {with_field("window", "[100000]"), "field \"window\" is neither an object nor null"},
      {with_field("window", "{\"bases\": null, \"sites\": null}"), "field \"window\" bounds neither bases nor sites"},
      {with_field("window", "{\"bases\": -5, \"sites\": null}"), "\"bases\" that are not a whole number"},
      {with_field("window", "{\"bases\": 100}"), "has no field \"sites\""},
      {with_field("site_range", "{\"sites_in_run\": 8, \"first_site\": 1, \"sites\": 2}"),
       "has a \"site_range\" without a \"window\""},
      {std::regex_replace(with_field("site_range", "{\"sites_in_run\": 8, \"first_site\": 7, \"sites\": 2}"),
                          std::regex("\"window\": null"), "\"window\": {\"bases\": 3000, \"sites\": null}"),
       "says its first sites are 7 to 9 of a run of 8"},
  };
  for (const Case& c : cases) {
    try {
      // The second argument is the name that messages start with. No file m.json is read.
      parse_manifest(c.text, "m.json");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << error.what() << "\nexpected: " << c.message;
    }
  }
}

// A shard of a run of `pairs_in_run` pairs for the merge's checks.
ShardInput shard(std::size_t k, std::size_t n, std::size_t first, std::size_t pairs,
                 std::size_t pairs_in_run = 6) {
  ShardInput s;
  // No file of this name is written by this helper, so check_shards has to decide from the
  // manifests alone. The names appear in the expected messages.
  s.pairs_table = "pairs." + std::to_string(k) + ".tsv";
  s.manifest_file = s.pairs_table + ".manifest.json";
  // Starting from the same manifest gives the shards equal input, options and program, so that a
  // case differs only in what it changes. The pair keys stay those of the example, whatever the
  // position, and these manifests do not pass through parse_manifest.
  s.manifest = example_manifest();
  s.manifest.shard = k;
  s.manifest.shards = n;
  s.manifest.first_pair = first;
  s.manifest.pairs = pairs;
  s.manifest.pairs_in_run = pairs_in_run;
  return s;
}

// Returns the message with which check_shards refuses, or an empty string if it accepts. The
// return type makes a std::string of what() before the exception, which owns that text, is
// destroyed.
std::string refusal(std::vector<ShardInput> shards, bool need_alleles = false) {
  try {
    check_shards(std::move(shards), need_alleles);
  } catch (const InputError& error) {
    return error.what();
  }
  return "";
}

// A shard of a VCF read a window at a time: first sites [first_site,
// first_site + sites) of 8, with the pairs [first, first + pairs) of 6.
ShardInput site_shard(std::size_t k, std::size_t n, std::size_t first_site, std::size_t sites, std::size_t first,
                      std::size_t pairs) {
  ShardInput s = shard(k, n, first, pairs);
  // The window and the 8 sites in the run are the same for each shard made here, so the cases are
  // about the positions of the sites and pairs.
  s.manifest.window_bases = 3000;
  s.manifest.site_range = ShardSiteRange{8, first_site, sites};
  return s;
}

// The shards are given as 3, 1, 2 and have to come back by K. Position alone could not order them:
// in the second call shards 1 and 2 both start at pair 0, and just one of them holds pairs.
TEST(CheckShards, PutsAWholeRunInOrder) {
  const std::vector<ShardInput> ordered =
      check_shards({shard(3, 3, 4, 2), shard(1, 3, 0, 2), shard(2, 3, 2, 2)}, true);
  // ASSERT, because the loop below indexes three elements.
  ASSERT_EQ(ordered.size(), 3u);
  for (std::size_t k = 1; k <= 3; ++k) EXPECT_EQ(ordered[k - 1].manifest.shard, k);
  // Empty shards of a split into more shards than pairs.
  EXPECT_EQ(check_shards({shard(1, 3, 0, 0), shard(2, 3, 0, 6), shard(3, 3, 6, 0)}, false).size(), 3u);
  EXPECT_EQ(check_shards({site_shard(2, 3, 2, 6, 4, 2), site_shard(1, 3, 0, 2, 0, 4), site_shard(3, 3, 8, 0, 6, 0)},
                         false).size(), 3u);
}

// Most cases put one changed shard, 2 of 3, between a sound first and third, so the message can be
// traced to that change. The rest give sets with a shard missing or repeated, positions that leave
// a gap, or totals that fall short of the run.
TEST(CheckShards, RefusesWithTheReason) {
  ShardInput incomplete = shard(2, 3, 2, 2);
  incomplete.manifest.completed = false;
  ShardInput other_input = shard(2, 3, 2, 2);
  other_input.manifest.input_md5 = "00000000000000000000000000000000";
  ShardInput other_option = shard(2, 3, 2, 2);
  // options[1] is --missing, which the example leaves out. The message then says "not given" for
  // the other shard, while an option that is absent from a manifest's list, such as --seed below,
  // is reported as "no option".
  other_option.manifest.options[1].second = "NA,0";
  ShardInput new_option = shard(2, 3, 2, 2);
  new_option.manifest.options.emplace_back("--seed", "7");
  ShardInput other_program = shard(2, 3, 2, 2);
  other_program.manifest.program = "hapdis-scan 1.1";
  ShardInput jsonl = shard(2, 3, 2, 2);
  jsonl.manifest.table_format = "jsonl";
  ShardInput twice = shard(2, 3, 2, 2);
  // The same shard number under another path. The message has to name both paths, so that the user
  // can tell which copy to drop.
  twice.pairs_table = "copy/pairs.2.tsv";
  ShardInput no_alleles = shard(2, 3, 2, 2);
  // Used twice: refused when the alleles tables are to be merged, and accepted at the end of the
  // test when they are not.
  no_alleles.manifest.alleles_table.clear();
  // Has a window but no site range, which is a shard split by pairs. It cannot be joined to one
  // split by first sites, although its window and pair positions fit.
  ShardInput window_of_pairs = shard(2, 2, 4, 2);
  window_of_pairs.manifest.window_bases = 3000;
  ShardInput more_sites = site_shard(2, 2, 3, 5, 4, 2);
  // The sites 3 to 8 still lie within the run, so the differing size of the run is what is left to
  // refuse.
  more_sites.manifest.site_range->sites_in_run = 9;
  struct Case {
    std::vector<ShardInput> shards;
    bool need_alleles;
    const char* message;
  };
  const Case cases[] = {
      {{shard(1, 3, 0, 2), shard(3, 3, 4, 2)}, false, "merge: shard 2 of 3 is missing (given: 2)"},
      {{shard(2, 3, 2, 2)}, false, "merge: shards 1, 3 of 3 are missing (given: 1)"},
      {{shard(1, 3, 0, 2), shard(2, 3, 2, 2), twice, shard(3, 3, 4, 2)}, false,
       "merge: shard 2/3 is given twice: pairs.2.tsv and copy/pairs.2.tsv"},
      {{shard(1, 3, 0, 2), incomplete, shard(3, 3, 4, 2)}, false,
       "merge: pairs.2.tsv is shard 2/3 of a run that did not complete"},
      {{shard(1, 3, 0, 2), other_input, shard(3, 3, 4, 2)}, false,
       "merge: pairs.1.tsv and pairs.2.tsv were made from different inputs: data/villages.tsv (3791 "
       "bytes, MD5 2a00b251b67e5a19bcbc1b9de385ad27) and data/villages.tsv (3791 bytes, MD5 "
       "00000000000000000000000000000000)"},
      {{shard(1, 3, 0, 2), other_option, shard(3, 3, 4, 2)}, false,
       "merge: pairs.1.tsv and pairs.2.tsv were made with different options: --missing not given in "
       "pairs.1.tsv, --missing NA,0 in pairs.2.tsv"},
      {{shard(1, 3, 0, 2), new_option, shard(3, 3, 4, 2)}, false,
       "different options: no option --seed in pairs.1.tsv, --seed 7 in pairs.2.tsv"},
      {{shard(1, 3, 0, 2), other_program, shard(3, 3, 4, 2)}, false,
       "were made by different programs: hapdis-scan 1.0 and hapdis-scan 1.1"},
      {{shard(1, 3, 0, 2), jsonl, shard(3, 3, 4, 2)}, false, "are tables of different formats: tsv and jsonl"},
      {{shard(1, 3, 0, 2), shard(2, 2, 3, 3)}, false,
       "pairs.1.tsv and pairs.2.tsv are shards of different splits: 1/3 and 2/2"},
      {{shard(1, 2, 0, 3), shard(2, 2, 3, 4, 7)}, false, "are shards of runs of different sizes: 6 and 7 pairs"},
      {{shard(1, 2, 0, 2), shard(2, 2, 3, 3)}, false,
       "pairs.2.tsv holds the pairs from 3 of the run, where the shards before it end at 2"},
      {{shard(1, 2, 0, 2), shard(2, 2, 2, 3)}, false, "the shards hold 5 pairs of a run of 6"},
      {{shard(1, 3, 0, 2), no_alleles, shard(3, 3, 4, 2)}, true,
       "pairs.2.tsv is a shard written without an alleles table"},
      {{}, false, "merge: no shards given"},
      {{site_shard(1, 2, 0, 3, 0, 4), site_shard(2, 2, 4, 4, 4, 2)}, false,
       "pairs.2.tsv holds the first sites from 4 of the run, where the shards before it end at 3"},
      {{site_shard(1, 2, 0, 3, 0, 4), site_shard(2, 2, 3, 4, 4, 2)}, false,
       "the shards hold 7 first sites of a run of 8"},
      {{site_shard(1, 2, 0, 3, 0, 4), shard(2, 2, 4, 2)}, false,
       "pairs.1.tsv and pairs.2.tsv are shards of runs with different windows: 3000 bases and no window"},
      {{site_shard(1, 2, 0, 3, 0, 4), window_of_pairs}, false,
       "are shards of different kinds: a run of first sites read a window at a time and a run of the pairs of "
       "the whole data set"},
      {{site_shard(1, 2, 0, 3, 0, 4), more_sites}, false, "are shards of runs of different sizes: 8 and 9 sites"},
  };
  for (const Case& c : cases) {
    const std::string got = refusal(c.shards, c.need_alleles);
    EXPECT_NE(got.find(c.message), std::string::npos) << "got: " << got << "\nexpected: " << c.message;
  }
  // Without --alleles a shard without an alleles table is welcome.
  EXPECT_EQ(refusal({shard(1, 3, 0, 2), no_alleles, shard(3, 3, 4, 2)}, false), "");
}

// Shard tables in a scratch folder, for merge_table.
class MergeTable : public ::testing::Test {
 protected:
  // The test's name is part of the folder's name, so tests of this fixture that run at the same
  // time do not write into each other's files. create_directories accepts a folder that is already
  // there.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("hapdis-shard-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  // GoogleTest calls this after a failed test as well, so the folder does not outlive its test.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // `rows` is what the manifest claims, and is not counted from `pairs_text`, so a test can make
  // the two disagree. The manifest itself is kept in memory: its file is named for the messages
  // but not written. A second call for the same K overwrites the table.
  ShardInput write_shard(std::size_t k, std::size_t n, std::size_t first, const std::string& pairs_text,
                         std::size_t rows, std::size_t pairs_in_run) {
    ShardInput s = shard(k, n, first, rows, pairs_in_run);
    s.pairs_table = (folder_ / ("pairs." + std::to_string(k) + ".tsv")).string();
    s.manifest_file = s.pairs_table + ".manifest.json";
    // The pairs of these tables are the test's own: set where a test checks them.
    s.manifest.first_pair_key.reset();
    s.manifest.last_pair_key.reset();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a test reads it. Binary mode keeps the sizes and checksums equal to those of
    // `pairs_text`.
    std::ofstream(s.pairs_table, std::ios::binary) << pairs_text;
    return s;
  }
  // A file that cannot be opened reads as an empty string, which then fails the comparison with
  // the expected text.
  std::string read(const std::string& name) {
    std::ifstream file(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::string out(const std::string& name) { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

// The header is written once, and shard 2, with a header and no rows, adds nothing. The rows are
// copied as text: -1e-05, NA and 0.25 come out as they went in, without being parsed and printed
// again.
TEST_F(MergeTable, CopiesRowsInTheOrderOfTheShards) {
  const std::vector<ShardInput> shards = {
      write_shard(1, 3, 0, "locus1\tlocus2\td\nA\tB\t0.25\nA\tC\tNA\n", 2, 4),
      write_shard(2, 3, 2, "locus1\tlocus2\td\n", 0, 4),
      write_shard(3, 3, 2, "locus1\tlocus2\td\nB\tC\t-1e-05\nB\tD\t3\n", 2, 4),
  };
  // commit() is called on the result of merge_table before merged.tsv is read. In the refusal
  // tests merge_table throws, so no commit() is reached.
  merge_table(shards, ShardTable::PAIRS, out("merged.tsv")).commit();
  EXPECT_EQ(read("merged.tsv"), "locus1\tlocus2\td\nA\tB\t0.25\nA\tC\tNA\nB\tC\t-1e-05\nB\tD\t3\n");
}

// The first shard is sound and the second differs in one way. In the last case the row "B\tD" is
// short of a field and has no newline, and the missing newline is what has to be reported, since
// it tells the user that the file was cut.
TEST_F(MergeTable, RefusesATableThatIsNotTheShards) {
  struct Case {
    const char* second_table;
    std::size_t rows;  // in the second shard's manifest
    const char* message;
  };
  const Case cases[] = {
      {"locus1\tlocus2\td\nB\tC\t1\n", 2, "pairs.2.tsv holds 1 rows where its manifest"},
      {"locus1\tlocus2\tr\nB\tC\t1\n", 1, "pairs.2.tsv has other columns than"},
      {"", 1, "pairs.2.tsv: the table is empty, without its header line"},
      {"locus1\tlocus2\td\nB\tC\t1", 1, "pairs.2.tsv: line 2 has no newline at its end: the table was cut short"},
      {"locus1\tlocus2\td\nB\tC\t1\nB\tD", 2, "pairs.2.tsv: line 3 has no newline at its end"},
  };
  for (const Case& c : cases) {
    // The run's size is set to 1 + c.rows so that the manifests agree with each other. What
    // remains to refuse is the second table itself.
    const std::vector<ShardInput> shards = {
        write_shard(1, 2, 0, "locus1\tlocus2\td\nA\tB\t0.25\n", 1, 1 + c.rows),
        write_shard(2, 2, 1, c.second_table, c.rows, 1 + c.rows),
    };
    try {
      merge_table(shards, ShardTable::PAIRS, out("merged.tsv"));
      ADD_FAILURE() << "merged; expected: " << c.message;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Shard 1's rows are good and come first, so this checks that a failure at the second table
    // leaves neither a merged file nor a partial one behind.
    EXPECT_FALSE(std::filesystem::exists(out("merged.tsv"))) << c.message;
    EXPECT_FALSE(std::filesystem::exists(out("merged.tsv.partial"))) << c.message;
  }
}

// A JSON Lines row cut inside a string is refused with the file and the line,
// as every other fault of a table is.
TEST_F(MergeTable, RefusesAJsonRowCutInsideAString) {
  ShardInput first = write_shard(1, 2, 0, "{\"locus1\":\"A\",\"locus2\":\"B\",\"group\":null,\"d\":1}\n", 1, 2);
  ShardInput second = write_shard(2, 2, 1, "{\"locus1\":\"A\",\"locus2\":\"C\n", 1, 2);
  // write_shard makes manifests of TSV tables, so the format is set afterwards. The files keep
  // names ending in .tsv: the manifest decides how a table is read, not the file name.
  for (ShardInput* s : {&first, &second}) s->manifest.table_format = "jsonl";
  // The shard has one row, so its first and last pair are the same. The table does end in a
  // newline, which means the check for a missing newline does not catch this cut and the reading
  // of the row has to.
  second.manifest.first_pair_key = second.manifest.last_pair_key = PairKey{"A", "C", "NA"};
  try {
    merge_table({first, second}, ShardTable::PAIRS, out("merged.jsonl"));
    ADD_FAILURE() << "merged a table with a row cut inside a string";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(), ("hapdis-scan: merge: " + second.pairs_table +
                                " line 1: a JSON row that ends inside a string; expected one JSON object a line")
                                   .c_str());
  }
  EXPECT_FALSE(std::filesystem::exists(out("merged.jsonl")));
}

// A table can have the right columns and number of rows and still be another shard's. The keys of
// its first and last row, compared with the manifest, show this. The merge with the right keys
// comes first, so that the refusals after it are due to the changed key alone.
TEST_F(MergeTable, RefusesATableOfOtherPairsThanItsManifests) {
  ShardInput first = write_shard(1, 2, 0, "locus1\tlocus2\tgroup\td\nA\tB\tNA\t0.25\n", 1, 3);
  ShardInput second = write_shard(2, 2, 1, "locus1\tlocus2\tgroup\td\nA\tC\tNA\t1\nB\tC\tNA\t2\n", 2, 3);
  first.manifest.first_pair_key = first.manifest.last_pair_key = PairKey{"A", "B", "NA"};
  second.manifest.first_pair_key = PairKey{"A", "C", "NA"};
  second.manifest.last_pair_key = PairKey{"B", "C", "NA"};
  merge_table({first, second}, ShardTable::PAIRS, out("merged.tsv")).commit();
  EXPECT_EQ(read("merged.tsv"), "locus1\tlocus2\tgroup\td\nA\tB\tNA\t0.25\nA\tC\tNA\t1\nB\tC\tNA\t2\n");
  // Removes the good result, since the loop checks that a refused merge leaves no merged.tsv.
  std::filesystem::remove(out("merged.tsv"));
  // One key differs in the second locus, the other in the group alone, so the group has to take
  // part in the comparison.
  for (const PairKey& last : {PairKey{"B", "D", "NA"}, PairKey{"B", "C", "west"}}) {
    second.manifest.last_pair_key = last;
    try {
      merge_table({first, second}, ShardTable::PAIRS, out("merged.tsv"));
      ADD_FAILURE() << "merged a table whose last pair is not its manifest's";
    } catch (const InputError& error) {
      // A group of NA is left out of the message, while any other is added as "in group west".
      // last[1] is the second locus and tells the two cases apart.
      EXPECT_NE(std::string(error.what())
                    .find("pairs.2.tsv holds the pairs from A, C to B, C where its manifest " + second.manifest_file +
                          " says from A, C to B, " + (last[1] == "D" ? "D" : "C in group west") +
                          ": it is not the table that shard wrote"),
                std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out("merged.tsv")));
  }
}

// A row that does not split as its table's format writes rows is refused with
// the shard's table and the line, and nothing is written.
TEST_F(MergeTable, RefusesARowThatDoesNotSplitNamingTheTableAndTheLine) {
  struct Case {
    const char* format;
    const char* second_table;
    const char* message;  // after the second table's name
  };
  const Case cases[] = {
      {"tsv", "locus1\tlocus2\td\nB\tC\t1\nB\tD\n",
       " line 3: found 2 tab-separated fields; expected 3, one per column of the header on line 1"},
      {"jsonl", "{\"locus1\":\"B\",\"locus2\":\"C\",\"d\":1}\n{\"locus1\":\"B\",\"locus2\":\"D,\"d\":2}\n",
       " line 2: found 'd' at byte 28; expected ',' or '}' at the end of the line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Chooses a sound first table in the same format as the second, so that the fault is in the
    // second alone.
    const bool tsv = std::string(c.format) == "tsv";
    std::vector<ShardInput> shards = {
        write_shard(1, 2, 0, tsv ? "locus1\tlocus2\td\nA\tB\t0.25\n" : "{\"locus1\":\"A\",\"locus2\":\"B\",\"d\":0.25}\n",
                    1, 3),
        write_shard(2, 2, 1, c.second_table, 2, 3),
    };
    for (ShardInput& shard : shards) shard.manifest.table_format = c.format;
    try {
      merge_table(shards, ShardTable::PAIRS, out("merged.tsv"));
      ADD_FAILURE() << "merged; expected: " << c.message;
    } catch (const InputError& error) {
      // The whole message is compared, so it has to begin with the path of the second table and
      // not the first.
      EXPECT_EQ(error.what(), "hapdis-scan: merge: " + shards[1].pairs_table + c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(out("merged.tsv")));
    EXPECT_FALSE(std::filesystem::exists(out("merged.tsv.partial")));
  }
}

// Reads the keys of the first and last row from both formats. They have to come out in the same
// form, since they are compared with the keys in a manifest: a null group in JSON becomes "NA", as
// in a TSV table.
TEST_F(MergeTable, PairsTableRangeNamesTheFirstAndLastRow) {
  const std::string tsv = out("pairs.tsv"), jsonl = out("pairs.jsonl"), empty = out("empty.tsv");
  std::ofstream(tsv, std::ios::binary) << "locus1\tlocus2\tgroup\td\nA\tB\tNorth\t1\nA\tC\tNA\t2\nB\tC\tSouth\t3\n";
  std::ofstream(jsonl, std::ios::binary)
      << "{\"locus1\":\"A\\\"1\",\"locus2\":\"B\",\"group\":null,\"d\":1}\n"
         "{\"locus1\":\"B\\u00e9\",\"locus2\":\"C\",\"group\":\"S,1\",\"d\":null}\n";
  std::ofstream(empty, std::ios::binary) << "locus1\tlocus2\tgroup\td\n";
  const auto tsv_range = pairs_table_range(tsv, "tsv");
  ASSERT_TRUE(tsv_range);
  EXPECT_EQ(tsv_range->first, (PairKey{"A", "B", "North"}));
  EXPECT_EQ(tsv_range->second, (PairKey{"B", "C", "South"}));
  const auto jsonl_range = pairs_table_range(jsonl, "jsonl");
  ASSERT_TRUE(jsonl_range);
  EXPECT_EQ(jsonl_range->first, (PairKey{"A\"1", "B", "NA"}));
  EXPECT_EQ(jsonl_range->second, (PairKey{"B\xc3\xa9", "C", "S,1"}));
  // A table with a header and no rows is valid and has no range. This is the table of an empty
  // shard.
  EXPECT_EQ(pairs_table_range(empty, "tsv"), std::nullopt);
}

// zlib's CRC-32 of a text, as gzip's trailer holds it.
std::uint32_t crc_of(const std::string& text) {
  // The inner call, with Z_NULL, returns the starting value that zlib asks for. The length is
  // narrowed to uInt, which is ample for the short texts here.
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Every table checked against its manifest's size and CRC-32, each damage
// named with what differs.
TEST_F(MergeTable, VerifiesEachTablesSizeAndChecksum) {
  const std::string pairs1 = "locus1\tlocus2\tgroup\td\nA\tB\tNA\t0.25\nA\tC\tNA\t0.625\n";
  const std::string pairs2 = "locus1\tlocus2\tgroup\td\nB\tC\tNA\t0.75\nB\tD\tNA\t0.125\n";
  const std::string alleles1 = "locus1\tlocus2\tgroup\tallele1\nA\tB\tNA\t01:01\n";
  // Writes the tables from the arguments but takes the checksums from the undamaged texts, so that
  // any change in an argument is a mismatch with the manifest. Each call rewrites all four files,
  // so a case does not see the damage of the one before.
  const auto make = [&](const std::string& second_pairs, const std::string& first_alleles) {
    std::vector<ShardInput> shards = {write_shard(1, 2, 0, pairs1, 2, 4), write_shard(2, 2, 2, second_pairs, 2, 4)};
    shards[0].manifest.pairs_table_checksum = TableChecksum{pairs1.size(), crc_of(pairs1)};
    shards[0].manifest.first_pair_key = PairKey{"A", "B", "NA"};
    shards[1].manifest.pairs_table_checksum = TableChecksum{pairs2.size(), crc_of(pairs2)};
    // With the first pair known, the error for a changed table can say whether the table starts
    // with other pairs than its manifest names.
    shards[1].manifest.first_pair_key = PairKey{"B", "C", "NA"};
    // The manifest names the alleles table without a folder, and the expected messages give its
    // full path, so the name has to be resolved against the folder of the shard's files.
    for (ShardInput& shard : shards) shard.manifest.alleles_table = "alleles." + std::to_string(shard.manifest.shard) + ".tsv";
    std::ofstream(folder_ / "alleles.1.tsv", std::ios::binary) << first_alleles;
    std::ofstream(folder_ / "alleles.2.tsv", std::ios::binary) << alleles1;
    shards[0].manifest.alleles_table_checksum = TableChecksum{alleles1.size(), crc_of(alleles1)};
    shards[1].manifest.alleles_table_checksum = shards[0].manifest.alleles_table_checksum;
    return shards;
  };
  const std::string p2 = out("pairs.2.tsv"), a1 = out("alleles.1.tsv");
  const std::string m2 = p2 + ".manifest.json", m1 = out("pairs.1.tsv") + ".manifest.json";
  std::string changed = pairs2;
  // The text ends in "0.125\n", so the third character from the end is the 2. The size stays the
  // same, and the CRC-32 alone can tell the difference.
  changed[changed.size() - 3] = '3';  // 0.125 -> 0.135, the same size
  std::string hex_pairs2 = crc32_hex(crc_of(pairs2));
  struct Case {
    std::string second_pairs;
    std::string first_alleles;
    bool alleles;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {pairs2, alleles1, true, ""},
      {pairs2.substr(0, pairs2.size() - 5), alleles1, true,
       p2 + ": size " + std::to_string(pairs2.size() - 5) + " bytes, its manifest " + m2 + " says " +
           std::to_string(pairs2.size()) + "; the table was cut or changed after its shard's run"},
      {pairs2.substr(0, pairs2.size() - 1), alleles1, true, p2 + ": size " + std::to_string(pairs2.size() - 1)},
      {changed, alleles1, true,
       p2 + ": CRC-32 " + crc32_hex(crc_of(changed)) + ", its manifest " + m2 + " says " + hex_pairs2 +
           "; the table was changed after its shard's run"},
      // Shard 1's table under shard 2's name: the same size, other pairs.
      {pairs1, alleles1, true,
       p2 + ": CRC-32 " + crc32_hex(crc_of(pairs1)) + ", its manifest " + m2 + " says " + hex_pairs2 +
           "; the table was changed after its shard's run (its first pair is A, B, its manifest's B, C: the "
           "table of another shard?)"},
      {pairs2, alleles1.substr(0, alleles1.size() - 5), true,
       a1 + ": size " + std::to_string(alleles1.size() - 5) + " bytes, its manifest " + m1 + " says " +
           std::to_string(alleles1.size())},
      // Without --alleles the alleles tables are not read.
      {pairs2, alleles1.substr(0, alleles1.size() - 5), false, ""},
  };
  // The case with shard 1's table under shard 2's name relies on equal sizes. If they differed,
  // the size would be reported first and the checksum and the hint about another shard would go
  // untested.
  ASSERT_EQ(pairs1.size(), pairs2.size());
  for (const Case& c : cases) {
    const std::vector<ShardInput> shards = make(c.second_pairs, c.first_alleles);
    try {
      verify_shard_tables(shards, c.alleles);
      EXPECT_EQ(c.message, "") << "accepted";
    } catch (const InputError& error) {
      // Needed besides the search below, because an empty expected message would be found in any
      // refusal that starts with "hapdis-scan: merge: ".
      EXPECT_NE(c.message, "") << error.what();
      EXPECT_NE(std::string(error.what()).find("hapdis-scan: merge: " + c.message), std::string::npos)
          << error.what() << "\nexpected: " << c.message;
    }
  }
  // A manifest without a checksum is refused, not taken on trust.
  std::vector<ShardInput> shards = make(pairs2, alleles1);
  shards[1].manifest.pairs_table_checksum.reset();
  try {
    // The alleles tables are left out here, so the missing checksum of the pairs table is the one
    // thing to refuse.
    verify_shard_tables(shards, false);
    ADD_FAILURE() << "accepted a table without its checksum";
  } catch (const InputError& error) {
    EXPECT_NE(std::string(error.what()).find(p2 + ": its manifest " + m2 + " gives no size and checksum of it"),
              std::string::npos)
        << error.what();
  }
}

// A pass that needs every row first: the share of all rows up to this one
// replaces the last column.
class ShareOfRows : public AllRowsPass {
 public:
  void observe(std::string_view, std::string_view) override { ++rows_; }
  // Keeps the row up to and including its last tab and puts the share after it: the second of
  // three rows, "A\tC\tNA", becomes "A\tC\t2/3". The row is returned without a newline, which
  // merge_table adds.
  std::string rewrite(std::string_view, std::string_view row) override {
    ++seen_;
    return std::string(row.substr(0, row.rfind('\t') + 1)) + std::to_string(seen_) + "/" + std::to_string(rows_);
  }

 private:
  // Counted by observe() and read by rewrite(), so it is right only once all rows have been
  // observed.
  int rows_ = 0;
  int seen_ = 0;
};

// The first row has to come out as 1/3. If rows were observed and written in turn it would be 1/1,
// and if the pass saw one shard at a time, 1/1 as well. One object serves both shards, which is
// why the numbers run on to 3/3 in the second.
TEST_F(MergeTable, APassSeesEveryRowBeforeAnyIsWritten) {
  const std::vector<ShardInput> shards = {
      write_shard(1, 2, 0, "locus1\tlocus2\tq\nA\tB\tNA\n", 1, 3),
      write_shard(2, 2, 1, "locus1\tlocus2\tq\nA\tC\tNA\nB\tC\tNA\n", 2, 3),
  };
  std::vector<std::unique_ptr<AllRowsPass>> passes;
  passes.push_back(std::make_unique<ShareOfRows>());
  merge_table(shards, ShardTable::PAIRS, out("merged.tsv"), passes).commit();
  EXPECT_EQ(read("merged.tsv"), "locus1\tlocus2\tq\nA\tB\t1/3\nA\tC\t2/3\nB\tC\t3/3\n");
}

}  // namespace

namespace {

// Loci are split by number, not by cost, and the rounding differs from shard_pairs: 2 loci in 5
// shards fall to shards 3 and 5, where two pairs of equal cost fall to 2 and 4. The two functions
// cannot stand in for each other. In the case of 2^62 loci, shard 3/4 starts at half of them,
// 2^61, and holds a quarter, 2^60.
TEST(ShardLoci, EvenRunsOfTheLociListWorkedByHand) {
  struct Case {
    std::size_t loci;
    ShardSpec shard;
    std::size_t first, count;  // floor(loci (k-1)/n) and floor(loci k/n) less it
  };
  const Case cases[] = {
      {4, {1, 3}, 0, 1}, {4, {2, 3}, 1, 1}, {4, {3, 3}, 2, 2},   // 4/3 = 1.33: bounds 0, 1, 2, 4
      {4, {1, 1}, 0, 4}, {2, {1, 5}, 0, 0}, {2, {3, 5}, 0, 1},   // 2/5: bounds 0, 0, 0, 1, 1, 2
      {2, {5, 5}, 1, 1}, {0, {2, 2}, 0, 0},
      {std::size_t{1} << 62, {3, 4}, std::size_t{1} << 62 >> 1, std::size_t{1} << 62 >> 2},  // no overflow
  };
  for (const Case& c : cases) {
    const ShardPairs held = shard_loci(c.loci, c.shard);
    EXPECT_EQ(held.first, c.first) << c.loci << " loci, " << c.shard.k << "/" << c.shard.n;
    EXPECT_EQ(held.count, c.count) << c.loci << " loci, " << c.shard.k << "/" << c.shard.n;
  }
}

// The example manifest with loci 1 and 2 (from 0) of a run of 4. The genotype table is left
// unnamed and without a checksum, which stands for a run that wrote only the loci table.
ShardManifest with_loci_tables() {
  ShardManifest m = example_manifest();
  ShardLociTables tables;
  tables.loci_in_run = 4;
  tables.first_locus = 1;
  tables.loci = 2;
  tables.loci_table = "loci.2.tsv";
  tables.loci_rows = 22;
  tables.loci_table_checksum = TableChecksum{6668, 0x0802036f};
  m.loci_tables = tables;
  return m;
}

TEST(Manifest, LociTablesReadBackAndAreChecked) {
  const ShardManifest m = with_loci_tables();
  const ShardManifest back = parse_manifest(manifest_json(m), "m.json");
  ASSERT_TRUE(back.loci_tables);
  EXPECT_EQ(back.loci_tables->loci_in_run, 4u);
  EXPECT_EQ(back.loci_tables->first_locus, 1u);
  EXPECT_EQ(back.loci_tables->loci, 2u);
  EXPECT_EQ(back.loci_tables->loci_table, "loci.2.tsv");
  EXPECT_EQ(back.loci_tables->loci_rows, 22u);
  EXPECT_EQ(back.loci_tables->loci_table_checksum, m.loci_tables->loci_table_checksum);
  EXPECT_EQ(back.loci_tables->genotype_table, "");
  EXPECT_FALSE(back.loci_tables->genotype_table_checksum);
  EXPECT_EQ(manifest_json(back), manifest_json(m));
  // A shard without loci tables has no such field, as before they existed.
  EXPECT_EQ(manifest_json(example_manifest()).find("loci_tables"), std::string::npos);
  // with_field starts from the example without loci tables, so these cases edit the text of `m` by
  // regex. A pattern that matches nothing leaves a valid manifest, and the case then fails as
  // accepted.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    return std::regex_replace(manifest_json(m), std::regex(from), to);
  };
  // In the first case, loci 3 and 2 more end at 5 of a run of 4. Naming a genotype table without
  // its size and checksum is refused because the shard is marked as completed.
  const std::pair<std::string, const char*> cases[] = {
      {replaced("\"first_locus\": 1", "\"first_locus\": 3"), "says its loci tables hold loci 3 to 5 of a run of 4"},
      {replaced("\"loci_table\": \"loci.2.tsv\"", "\"loci_table\": null"), "names no table"},
      {replaced("\"loci_table_crc32\": \"0802036f\"", "\"loci_table_crc32\": null"),
       "gives one of \"loci_table_bytes\" and \"loci_table_crc32\" without the other"},
      {replaced("\"genotype_table\": null", "\"genotype_table\": \"g.tsv\""),
       "of a completed shard gives no size and checksum of its loci tables"},
      {replaced("\"loci_rows\": 22", "\"loci_rows\": -22"), "field \"loci_rows\" is not a whole number"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_manifest(text, "m.json");
      ADD_FAILURE() << "accepted:\n" << text;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what() << "\nexpected: " << message;
    }
  }
}

// Checks that the loci of the shards, given in the order of K, follow one another and add up to
// the run's list. A table is required only if its flag is set: the first flag is for the loci
// table, the second for the genotype table.
TEST(CheckLociTables, TheShardsLociMakeTheRunsList) {
  const auto loci_shard = [](std::size_t k, std::uint64_t first, std::uint64_t loci, std::uint64_t in_run = 5) {
    ShardInput s = shard(k, 3, 2 * (k - 1), 2);
    // Replaces the whole manifest that shard() made, so the shard number and count have to be set
    // again after it. The table's name, which the messages use, is kept.
    s.manifest = with_loci_tables();
    s.manifest.shard = k;
    s.manifest.shards = 3;
    s.manifest.loci_tables->loci_in_run = in_run;
    s.manifest.loci_tables->first_locus = first;
    s.manifest.loci_tables->loci = loci;
    return s;
  };
  // Shard 2 holds no loci and starts at 1, where shard 1 ends. The bounds 0, 1, 1, 5 are not those
  // shard_loci would give for 5 loci, and are accepted: what counts is that the runs join up.
  EXPECT_NO_THROW(check_loci_tables({loci_shard(1, 0, 1), loci_shard(2, 1, 0), loci_shard(3, 1, 4)}, true, false));
  // The explicit return type copies the message into a string. With a deduced type the lambda
  // would return the pointer from what(), which is no longer valid once the exception is gone.
  const auto refusal_of = [](const std::vector<ShardInput>& shards, bool loci, bool genotypes) -> std::string {
    try {
      check_loci_tables(shards, loci, genotypes);
    } catch (const InputError& error) {
      return error.what();
    }
    return "";
  };
  ShardInput bare = shard(2, 3, 2, 2);
  // The positions are wrong in one way at a time: shard 2 starting at 1 overlaps shard 1, which
  // ends at 2, and 2 + 1 + 1 loci join up but stop short of 5. In the last case no shard has a
  // genotype table, and the first one is named.
  const std::pair<std::string, const char*> cases[] = {
      {refusal_of({loci_shard(1, 0, 2), loci_shard(2, 1, 1), loci_shard(3, 2, 3)}, true, false),
       "pairs.2.tsv holds the loci from 1 of the run, where the shards before it end at 2"},
      {refusal_of({loci_shard(1, 0, 2), loci_shard(2, 2, 1), loci_shard(3, 3, 1)}, true, false),
       "the shards hold 4 loci of a run of 5"},
      {refusal_of({loci_shard(1, 0, 2), loci_shard(2, 2, 1, 6), loci_shard(3, 3, 2)}, true, false),
       "are shards of runs of different sizes: 5 and 6 loci"},
      {refusal_of({loci_shard(1, 0, 2), bare, loci_shard(3, 2, 3)}, true, false),
       "pairs.2.tsv is a shard written without a loci table (--loci-table)"},
      {refusal_of({loci_shard(1, 0, 2), loci_shard(2, 2, 1), loci_shard(3, 3, 2)}, false, true),
       "pairs.1.tsv is a shard written without a genotype table (--hwe-genotypes)"},
  };
  for (const auto& [got, expected] : cases) EXPECT_NE(got.find(expected), std::string::npos) << got;
}

}  // namespace
