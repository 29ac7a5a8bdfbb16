// The interval a pair with a multi-allelic site gets in the blocks: the
// global D' -/+ 1.645 sd in hundredths, worked by hand.
#include "run/blocks_run.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hapdis {
namespace {

TEST(GlobalDprimeInterval, NormalNinetyPercentInHundredths) {
  // 0.8 -/+ 1.645 x 0.05 = 0.7178 .. 0.8822: 71 rounded down, 89 up.
  const DprimeInterval c = global_dprime_interval(0.8, 0.05);
  EXPECT_EQ(c.lo, 71);
  EXPECT_EQ(c.hi, 89);
  // Kept within 0 and 1; exact hundredths stay as they are.
  EXPECT_EQ(global_dprime_interval(0.99, 0.1).hi, 100);
  EXPECT_EQ(global_dprime_interval(0.05, 0.1).lo, 0);
  EXPECT_EQ(global_dprime_interval(0.5, 0).lo, 50);
  EXPECT_EQ(global_dprime_interval(0.5, 0).hi, 50);
  // Undefined: uninformative.
  EXPECT_EQ(global_dprime_interval(std::nan(""), 0.1).lo, 0);
  EXPECT_EQ(global_dprime_interval(0.5, std::nan("")).hi, 100);
}

}  // namespace
}  // namespace hapdis
