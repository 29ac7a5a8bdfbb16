// The natural order of allele names, on the name shapes users have.
#include "model/natural_order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(NaturalOrder, SortsTheNamesOfEachKindOfMarker) {
  struct Case {
    std::vector<std::string> shuffled;
    std::vector<std::string> sorted;
  };
  // Runs of digits compare by value, not byte by byte: "A*02:11" comes before "A*02:101" because
  // 11 is less than 101, though byte order would reverse them. A name that is the beginning of
  // another comes first, as "9" before "9.3".
  const Case cases[] = {
      {{"10", "2", "1", "9.3", "9"}, {"1", "2", "9", "9.3", "10"}},          // STR repeat counts
      {{"11:01", "02:06", "02:01"}, {"02:01", "02:06", "11:01"}},            // HLA fields
      {{"A*11:01", "A*02:101", "A*02:11"}, {"A*02:11", "A*02:101", "A*11:01"}},
      {{"0201", "2402", "0104"}, {"0104", "0201", "2402"}},                  // four-digit codes
      {{"2", "02", "002"}, {"002", "02", "2"}},                              // equal values: byte order
      {{"b", "a10", "a2", "a"}, {"a", "a2", "a10", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = c.shuffled;
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return hapdis::natural_less(a, b); });
    EXPECT_EQ(names, c.sorted);
  }
}

TEST(NaturalOrder, IsAStrictOrder) {
  EXPECT_FALSE(hapdis::natural_less("02:01", "02:01"));
  // Both have the value 2, so the bytes decide, '0' before '2'. Without this tie-break the two
  // would count as equal, and std::sort could leave them in either order.
  EXPECT_TRUE(hapdis::natural_less("02", "2"));
  EXPECT_FALSE(hapdis::natural_less("2", "02"));
  EXPECT_TRUE(hapdis::natural_less("", "0"));
}

}  // namespace
