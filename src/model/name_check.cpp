// Checks that a name is printable UTF-8: a fast pass for printable ASCII, then
// a decoder that says what the first fault is and at which byte.
#include "model/name_check.h"

#include <cstdio>
#include <cstring>

namespace hapdis {

namespace {

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

std::string code_point(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(value));
  return text;
}

// "byte 3 of the name, 0xC3," or "bytes 3-4 of the name, 0xC0 0x80,".
std::string bytes_at(std::string_view name, std::size_t offset, std::size_t length) {
  std::string text = length == 1 ? "byte " + std::to_string(offset + 1)
                                 : "bytes " + std::to_string(offset + 1) + "-" + std::to_string(offset + length);
  text += " of the name,";
  for (std::size_t k = 0; k < length; ++k) {
    text += ' ';  // appended, not " " + hex: GCC 12 misreads that insertion's memcpy as overlapping
    text += hex_byte(static_cast<unsigned char>(name[offset + k]));
  }
  return text + ",";
}

// A code point that no table may hold, named; empty for a printable one.
std::string control_fault(std::uint32_t value) {
  if (value == 0) return "contains a NUL byte (U+0000)";
  if (value == '\t') return "contains a tab (U+0009)";
  if (value == '\n' || value == '\r') return "contains a line end (" + code_point(value) + ")";
  if (is_control_or_nonchar(value)) {
    if (value >= 0xFFFE) return "contains the noncharacter " + code_point(value);
    return "contains the control character " + code_point(value) + (value == 0x7F ? " (DEL)" : "");
  }
  return {};
}

// The length of the run of printable ASCII (0x20-0x7E) that begins the
// text, eight bytes at a time: a word holds a byte below 0x20 when
// subtracting 0x20 from each byte sets the high bit of a byte whose high bit
// was clear, and a byte above 0x7E when adding 1 sets a high bit or one is set
// already. A borrow or a carry can only mark bytes above one truly marked, and
// the word is then looked at byte by byte.
std::size_t printable_ascii_prefix(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH_BITS = 0x8080808080808080u, SPACES = 0x20 * ONES;
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((((word - SPACES) & ~word) | (word + ONES) | word) & HIGH_BITS) break;
  }
  while (i < n && static_cast<unsigned char>(text[i]) - 0x20u < 0x5Fu) ++i;
  return i;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, lead, Utf8Fault::NONE};
  // The length of the character and the least value of that length (a
  // smaller one is an overlong form).
  std::size_t length = 0;
  std::uint32_t value = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return {1, 0, Utf8Fault::NO_CHARACTER};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    if ((next & 0xC0u) != 0x80u) return {1, 0, Utf8Fault::CUT_SHORT};
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {length, 0, Utf8Fault::NOT_ENCODED};
  }
  return {length, value, Utf8Fault::NONE};
}

std::string name_fault(std::string_view name) {
  const std::size_t n = name.size();
  std::size_t i = printable_ascii_prefix(name);
  while (i < n) {
    const Utf8Char c = decode_utf8(name, i);
    switch (c.fault) {
      case Utf8Fault::NO_CHARACTER:
        return "is not UTF-8 (" + bytes_at(name, i, 1) + " begins no character)";
      case Utf8Fault::CUT_SHORT:
        return "is not UTF-8 (" + bytes_at(name, i, 1) + " begins a character that is cut short)";
      case Utf8Fault::NOT_ENCODED:
        return "is not UTF-8 (" + bytes_at(name, i, c.length) + " encode no character)";
      case Utf8Fault::NONE:
        break;
    }
    if (std::string fault = control_fault(c.value); !fault.empty()) return fault;
    i += c.length;
  }
  return {};
}

}  // namespace hapdis
