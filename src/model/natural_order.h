// The natural order of allele names: runs of digits compare by their value, the
// other characters byte by byte, so that 2 < 10, 9.3 < 10 and
// 02:01 < 02:06 < 11:01. Names that this leaves equal (02 and 2) fall back to
// plain byte order, so the order is total.
#pragma once

#include <string_view>

namespace hapdis {

bool natural_less(std::string_view a, std::string_view b);

}  // namespace hapdis
