// The one rule for names that reach hapdis-scan's tables (loci, alleles,
// individuals, groups, chromosomes): printable UTF-8 text, so that every TSV
// row keeps its fields, every JSON line is UTF-8 JSON and every SVG is XML.
// The readers refuse other names; the writers use the decoder to stay sound
// on text from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hapdis {

// What makes `name` unfit for a table, as the end of a sentence about it
// ("contains the control character U+0001"), or empty when it is fit. Unfit
// are bytes that are not UTF-8 (a byte that begins no character, a character
// cut short, an overlong form, a surrogate, a code point above U+10FFFF), the
// C0 controls U+0000-U+001F (NUL and tab too), DEL U+007F, the C1 controls
// U+0080-U+009F and the noncharacters U+FFFE and U+FFFF, which XML 1.0 does
// not allow. Names of printable ASCII take one pass over the bytes.
std::string name_fault(std::string_view name);

// The end of every message that refuses a name for its fault.
inline constexpr std::string_view NAME_RULE = "; names must be printable UTF-8";

// Whether a code point is one that name_fault refuses when well encoded.
constexpr bool is_control_or_nonchar(std::uint32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F) || value == 0xFFFE || value == 0xFFFF;
}

enum class Utf8Fault {
  NONE,          // a well-encoded character
  NO_CHARACTER,  // the byte begins no character (a continuation byte, 0xC0, 0xC1, 0xF5-0xFF)
  CUT_SHORT,     // a lead byte without all its continuation bytes
  NOT_ENCODED,   // an overlong form, a surrogate or a value above U+10FFFF
};

struct Utf8Char {
  std::size_t length = 1;       // bytes it takes (1 for a byte that is no character or is cut short)
  std::uint32_t value = 0;      // its code point; 0 when fault is not NONE
  Utf8Fault fault = Utf8Fault::NONE;  // why it is not a character
};

// The character that begins at text[at] (at < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t at);

}  // namespace hapdis
