// Natural order of names: digit runs by value, everything else by byte.
#include "model/natural_order.h"

#include <cstddef>

namespace hapdis {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as a is before, equal to or after b in natural order alone.
int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // Compare the digit runs by value: without leading zeros, the longer run
      // is the larger number, and runs of one length compare digit by digit.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t end_a = i, end_b = j;
      while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
      while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
      const std::size_t len_a = end_a - i, len_b = end_b - j;
      if (len_a != len_b) return len_a < len_b ? -1 : 1;
      const int digits = a.substr(i, len_a).compare(b.substr(j, len_b));
      if (digits != 0) return digits < 0 ? -1 : 1;
      i = end_a;
      j = end_b;
    } else {
      const auto ca = static_cast<unsigned char>(a[i]);
      const auto cb = static_cast<unsigned char>(b[j]);
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
    }
  }
  const bool a_left = i < a.size(), b_left = j < b.size();
  if (a_left == b_left) return 0;
  return a_left ? 1 : -1;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  const int order = natural_compare(a, b);
  if (order != 0) return order < 0;
  return a < b;
}

}  // namespace hapdis
