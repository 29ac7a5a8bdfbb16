// The generator against published reference outputs, and the stream seeds'
// dependence on each of their inputs.
#include "core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace hapdis {
namespace {

// First outputs of splitmix64 from the state 1234567, as listed with Vigna's
// reference implementation.
TEST(Random, Splitmix64ReferenceOutputs) {
  std::uint64_t state = 1234567;
  const std::vector<std::uint64_t> expected = {6457827717110365317ULL, 3203168211198807973ULL,
                                               9817491932198370423ULL, 4593380528125082431ULL,
                                               16408922859458223821ULL};
  for (const std::uint64_t value : expected) EXPECT_EQ(splitmix64(state), value);
}

// xoshiro256** from the state {1, 2, 3, 4}: the first is rotl(2 * 5, 7) * 9 =
// 11520 by hand; the rest as in the reference test vectors of the algorithm.
TEST(Random, Xoshiro256ReferenceOutputs) {
  Xoshiro256 random = Xoshiro256::from_state({1, 2, 3, 4});
  const std::vector<std::uint64_t> expected = {11520ULL, 0ULL, 1509978240ULL, 1215971899390074240ULL,
                                               1216172134540287360ULL, 607988272756665600ULL};
  for (const std::uint64_t value : expected) EXPECT_EQ(random.next(), value);
}

TEST(Random, OpenUniformStaysInsideTheUnitInterval) {
  // The extreme outputs 0 and 2^64 - 1 map to 2^-54 and 1 - 2^-54.
  Xoshiro256 low = Xoshiro256::from_state({0, 0, 0, 1});  // first output rotl(0, 7) * 9 = 0
  EXPECT_EQ(low.open_uniform(), 0x1.0p-54);
  Xoshiro256 random(7);
  for (int k = 0; k < 100000; ++k) {
    const double u = random.open_uniform();
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

// Every input of a stream's seed changes it; the names are length-prefixed, so
// moving a character from one name to the next changes it too.
TEST(Random, StreamSeedDependsOnEveryInput) {
  struct Inputs {
    std::uint64_t seed;
    std::string locus1, locus2, group;
    std::uint64_t stream;
  };
  const std::vector<Inputs> table = {
      {0, "HLA-A", "HLA-B", "", 0},   {1, "HLA-A", "HLA-B", "", 0},  {0, "HLA-B", "HLA-A", "", 0},
      {0, "HLA-A", "HLA-B", "pop1", 0}, {0, "HLA-A", "HLA-B", "", 1}, {0, "HLA-A", "HLA-B", "", 2},
      {0, "HLA-AH", "LA-B", "", 0},   {0, "HLA-A", "HLA-", "B", 0},  {0, "", "", "", 0},
      {0, "", "", "", 1}};
  std::set<std::uint64_t> seen;
  for (const Inputs& in : table) {
    const std::uint64_t value = stream_seed(in.seed, in.locus1, in.locus2, in.group, in.stream);
    EXPECT_EQ(value, stream_seed(in.seed, in.locus1, in.locus2, in.group, in.stream));
    EXPECT_TRUE(seen.insert(value).second) << in.locus1 << ' ' << in.locus2 << ' ' << in.group;
  }
}

TEST(Random, SubstreamsDiffer) {
  std::set<std::uint64_t> seen;
  for (std::uint64_t index = 0; index < 1000; ++index) EXPECT_TRUE(seen.insert(substream_seed(42, index)).second);
  EXPECT_NE(substream_seed(42, 1), substream_seed(43, 1));
}

}  // namespace
}  // namespace hapdis
