// Hand-written scanf conversions. glibc collects the characters that can
// continue a number and converts them with strtod; the collection rules below
// follow it, including its acceptance of a dangling exponent ("1e" is 1) and of
// "0x." (0), and its refusal of "0x", "infin" and "na". Plain decimal numbers
// (digits with an optional fraction, no exponent) of up to 15 significant
// digits are converted exactly without strtod: the digits form an integer that
// a double holds exactly, and one correctly rounded division by a power of ten
// that a double also holds exactly gives the correctly rounded value.
#include "formats/scanf_number.h"

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// The vector paths use SSE2, which every x86-64 processor has; with
// HAPDIS_NO_SSE2 the portable paths are built instead (the tests build both).
#if defined(__SSE2__) && !defined(HAPDIS_NO_SSE2)
#define HAPDIS_SSE2 1
#include <emmintrin.h>
#endif

namespace hapdis {

namespace {

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Eight bytes of text from at, the first in the lowest byte.
std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t every_byte(std::uint8_t value) { return 0x0101010101010101ULL * value; }

// The number written by the first digits (1 to 8) bytes of a word that holds
// digit values (characters minus '0'): the bytes beyond them are shifted out so
// that the spare bytes become leading zeros, then the digits are added up in
// pairs, fours and eights.
std::uint64_t digits_value(std::uint64_t x, int digits) {
  x <<= 8 * (8 - digits);
  x = ((x & every_byte(0x0f)) * 2561) >> 8;
  x = ((x & 0x00ff00ff00ff00ffULL) * 6553601) >> 16;
  x = ((x & 0x0000ffff0000ffffULL) * 42949672960001ULL) >> 32;
  return x;
}

// The same for the first digits (1 to 4) bytes of a four-byte word, with
// one step fewer.
std::uint32_t short_digits_value(std::uint32_t x, int digits) {
  x <<= 8 * (4 - digits);
  x = ((x & 0x0f0f0f0fu) * 2561u) >> 8;
  x = ((x & 0x00ff00ffu) * 6553601u) >> 16;
  return x;
}

void skip_space(ScanCursor& cursor) {
  const char* at = cursor.position;
  while (at != cursor.end && is_scan_space(*at)) ++at;
  cursor.position = at;
}

// Matches the letters of word (lower case) without regard to case.
bool match_word(const char* at, const char* end, const char* word) {
  for (; *word != '\0'; ++word, ++at) {
    if (at == end || lower(*at) != *word) return false;
  }
  return true;
}

}  // namespace

ScanCursor string_cursor(std::string_view line) {
  const void* nul = std::memchr(line.data(), '\0', line.size());
  const char* end = nul != nullptr ? static_cast<const char*>(nul) : line.data() + line.size();
  return ScanCursor{line.data(), end};
}

ScanCursor stream_cursor(std::string_view line) {
  return ScanCursor{line.data(), line.data() + line.size()};
}

bool only_space_left(ScanCursor cursor) {
  skip_space(cursor);
  return cursor.position == cursor.end;
}

bool scan_word(ScanCursor& cursor, std::string_view* word) {
  skip_space(cursor);
  const char* start = cursor.position;
  while (cursor.position != cursor.end && !is_scan_space(*cursor.position)) ++cursor.position;
  if (cursor.position == start) return false;
  *word = std::string_view(start, static_cast<std::size_t>(cursor.position - start));
  return true;
}

bool scan_int(ScanCursor& cursor, ScannedInt* number) {
  skip_space(cursor);
  const char* const start = cursor.position;
  const char* const end = cursor.end;
  const char* at = start;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  const char* const digits = at;
  // The magnitude stops growing once it is far beyond any int, so it cannot
  // overflow however many digits follow.
  constexpr std::uint64_t beyond_int = 100000000000ULL;
  std::uint64_t magnitude = 0;
  for (; at != end && is_digit(*at); ++at) {
    if (magnitude < beyond_int) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*at - '0');
  }
  if (at == digits) return false;
  const std::uint64_t largest = negative ? std::uint64_t{1} + INT_MAX : std::uint64_t{INT_MAX};
  const bool in_range = magnitude <= largest;
  cursor.position = at;
  number->in_range = in_range;
  number->value =
      in_range ? static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude)
                                           : static_cast<std::int64_t>(magnitude))
               : 0;
  number->text = std::string_view(start, static_cast<std::size_t>(at - start));
  return true;
}

namespace {

// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> exact_powers_of_ten = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum class Plain { CONVERTED, NOT_A_NUMBER, OTHER };

// A plain decimal number at at (after any sign): digits with at most one point
// and no exponent, of at most 15 significant digits and 22 decimals. OTHER
// when the text is some other form, or too long to convert exactly here.
Plain scan_plain_decimal(const char* at, const char* end, bool negative, double* value,
                         const char** stop) {
  std::uint64_t mantissa = 0;
  int significant = 0;  // digits from the first non-zero one on
  int decimals = 0;
  bool got_digit = false;
  for (; at != end && is_digit(*at); ++at) {
    got_digit = true;
    if (mantissa != 0 || *at != '0') ++significant;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at - '0');
    if (significant > 15) return Plain::OTHER;
  }
  if (at != end && *at == '.') {
    for (++at; at != end && is_digit(*at); ++at) {
      got_digit = true;
      if (mantissa != 0 || *at != '0') ++significant;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at - '0');
      if (significant > 15 || ++decimals > 22) return Plain::OTHER;
    }
  }
  if (!got_digit) return Plain::NOT_A_NUMBER;  // "." or a sign alone
  if (at != end && (*at == 'e' || *at == 'E')) return Plain::OTHER;
  double magnitude = static_cast<double>(mantissa);
  if (decimals != 0) {
    magnitude = magnitude / exact_powers_of_ten[static_cast<std::size_t>(decimals)];
  }
  *value = negative ? -magnitude : magnitude;
  *stop = at;
  return Plain::CONVERTED;
}

}  // namespace

namespace {

// Every form but the short whole number: cursor is at the number's first
// character (its sign, if any), at just past the sign.
[[gnu::noinline]] bool scan_other_double(ScanCursor& cursor, ScannedDouble* number,
                                         const char* at) {
  const char* const start = cursor.position;
  const char* const end = cursor.end;
  const bool hex_prefix = *at == '0' && at + 1 != end && lower(at[1]) == 'x';
  if ((is_digit(*at) || *at == '.') && !hex_prefix) {
    double value = 0;
    const char* stop = nullptr;
    switch (scan_plain_decimal(at, end, *start == '-', &value, &stop)) {
      case Plain::CONVERTED:
        cursor.position = stop;
        number->value = value;
        number->text = std::string_view(start, static_cast<std::size_t>(stop - start));
        return true;
      case Plain::NOT_A_NUMBER:
        return false;
      case Plain::OTHER:
        break;
    }
  }

  const char first = lower(*at);
  if (first == 'n' || first == 'i') {
    if (first == 'n') {
      if (!match_word(at, end, "nan")) return false;
      at += 3;
    } else {
      if (!match_word(at, end, "inf")) return false;
      at += 3;
      // Once "inf" is followed by an i, glibc insists on the whole "infinity".
      if (at != end && lower(*at) == 'i') {
        if (!match_word(at, end, "inity")) return false;
        at += 5;
      }
    }
  } else {
    bool hexadecimal = false;
    if (*at == '0' && at + 1 != end && lower(at[1]) == 'x') {
      hexadecimal = true;
      at += 2;
    }
    const char* const body = at;
    bool got_digit = false;
    bool got_dot = false;
    bool got_exponent = false;
    for (; at != end; ++at) {
      const char c = *at;
      if (!got_exponent && (hexadecimal ? is_hex_digit(c) : is_digit(c))) {
        got_digit = true;
      } else if (got_exponent && is_digit(c)) {
        // exponent digits are decimal in both forms
      } else if (c == '.' && !got_dot && !got_exponent) {
        got_dot = true;
      } else if (got_digit && !got_exponent && lower(c) == (hexadecimal ? 'p' : 'e')) {
        got_exponent = true;
      } else if (got_exponent && (c == '+' || c == '-') && lower(at[-1]) == (hexadecimal ? 'p' : 'e')) {
        // a sign right after the exponent letter
      } else {
        break;
      }
    }
    if (hexadecimal && at == body) return false;  // "0x" alone
  }

  // The collected characters are converted as strtod converts them; strtod
  // must make something of them, or the conversion fails ("." or "+.").
  const std::string collected(start, at);
  char* converted_end = nullptr;
  const int saved_errno = errno;
  const double value = std::strtod(collected.c_str(), &converted_end);
  errno = saved_errno;
  if (converted_end == collected.c_str()) return false;
  cursor.position = at;
  number->value = value;
  number->text = std::string_view(start, static_cast<std::size_t>(at - start));
  return true;
}

}  // namespace

bool scan_double(ScanCursor& cursor, ScannedDouble* number) {
  skip_space(cursor);
  const char* const start = cursor.position;
  const char* const end = cursor.end;
  const char* at = start;
  if (at != end && (*at == '+' || *at == '-')) ++at;
  if (at == end) return false;

  if (end - at >= 8) {
    // A whole number of up to seven digits, the most common count in a table,
    // converted eight bytes at a time.
    std::uint64_t x = load_word(at) ^ every_byte('0');
    const std::uint64_t not_digit =
        (((x & every_byte(0x7f)) + every_byte(0x76)) | x) & every_byte(0x80);
    const int digits = std::countr_zero(not_digit) / 8;  // 8 when all eight are digits
    const char next = digits < 8 ? at[digits] : '0';
    if (digits >= 1 && digits <= 7 && next != '.' && lower(next) != 'e' && lower(next) != 'x') {
      const double magnitude = static_cast<double>(digits_value(x, digits));
      cursor.position = at + digits;
      number->value = *start == '-' ? -magnitude : magnitude;
      number->text = std::string_view(start, static_cast<std::size_t>(cursor.position - start));
      return true;
    }
  }
  return scan_other_double(cursor, number, at);
}

namespace {

// One bit per byte of a 64-byte block, the first byte in the lowest bit.
struct ByteClasses {
  std::uint64_t digit;  // '0' to '9'
  std::uint64_t space;  // scanf's white space
};

ByteClasses classify_block(const char* block) {
  ByteClasses classes{0, 0};
#if defined(HAPDIS_SSE2)
  const __m128i zero = _mm_setzero_si128();
  for (int part = 0; part < 4; ++part) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    // c - '0' at most 9, and c - '\t' at most '\r' - '\t', as unsigned bytes:
    // what a saturating subtraction brings down to 0.
    const __m128i digit = _mm_cmpeq_epi8(
        _mm_subs_epu8(_mm_sub_epi8(c, _mm_set1_epi8('0')), _mm_set1_epi8(9)), zero);
    const __m128i control = _mm_cmpeq_epi8(
        _mm_subs_epu8(_mm_sub_epi8(c, _mm_set1_epi8('\t')), _mm_set1_epi8('\r' - '\t')), zero);
    const __m128i space = _mm_or_si128(control, _mm_cmpeq_epi8(c, _mm_set1_epi8(' ')));
    const int shift = 16 * part;
    classes.digit |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(digit))} << shift;
    classes.space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(space))} << shift;
  }
#else
  for (int k = 0; k < 64; ++k) {
    classes.digit |= std::uint64_t{is_digit(block[k])} << k;
    classes.space |= std::uint64_t{is_scan_space(block[k])} << k;
  }
#endif
  return classes;
}

}  // namespace

int scan_whole_numbers(ScanCursor& cursor, double* values, int most) {
  // The text is taken 64 bytes at a time, classified into digits, white space
  // and other bytes; the items are then found from the bits alone, each a run
  // of digits from a start bit to an end bit, so no step waits on the one
  // before. A block ends early before an item that runs past its end, which
  // the next block starts with.
  constexpr int block_size = 64;
  constexpr int slack = 8;  // each item is read as a whole word from its start
  int n = 0;
  const char* at = cursor.position;
  const char* const end = cursor.end;
  while (n < most && at != end) {
    const std::ptrdiff_t left = end - at;
    const int valid = left < block_size ? static_cast<int>(left) : block_size;
    char copy[block_size + slack];
    const char* block = at;
    if (left < block_size + slack) {
      std::memcpy(copy, at, static_cast<std::size_t>(valid));
      std::memset(copy + valid, 0, sizeof copy - static_cast<std::size_t>(valid));
      block = copy;
    }
    const ByteClasses classes = classify_block(block);
    const std::uint64_t in_text = valid == block_size ? ~std::uint64_t{0}
                                                      : (std::uint64_t{1} << valid) - 1;
    const std::uint64_t digit = classes.digit & in_text;
    const std::uint64_t other = ~(classes.digit | classes.space) & in_text;
    // An item is taken only when white space or the end of the text follows it,
    // so it must end before the first other byte.
    const int first_other = other == 0 ? block_size : std::countr_zero(other);
    std::uint64_t starts = digit & ~(digit << 1);
    std::uint64_t ends = ~digit & (digit << 1);  // the byte after each run; beyond the text too
    // Most blocks hold only numbers of up to four digits, converted four
    // bytes at a time.
    const bool short_runs = (digit & (digit >> 1) & (digit >> 2) & (digit >> 3) & (digit >> 4)) == 0;
    int stop = -1;  // where the general scan takes over
    int next = valid;  // where the next block starts
    while (starts != 0) {
      const int start = std::countr_zero(starts);
      if (ends == 0) {
        // The run reaches the end of the block; a run of a whole block is
        // too long for this path anyway.
        if (start == 0 || first_other < start) {
          stop = start < first_other ? start : first_other;
        } else {
          next = start;
        }
        break;
      }
      const int finish = std::countr_zero(ends);
      const int digits = finish - start;
      if (finish >= first_other || digits > 8) {
        stop = start < first_other ? start : first_other;
        break;
      }
      if (short_runs) {
        std::uint32_t word;
        std::memcpy(&word, block + start, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        values[n++] = static_cast<double>(short_digits_value(word ^ 0x30303030u, digits));
      } else {
        values[n++] = static_cast<double>(
            digits_value(load_word(block + start) ^ every_byte('0'), digits));
      }
      starts &= starts - 1;
      ends &= ends - 1;
      if (n == most) {
        stop = finish;
        break;
      }
    }
    if (stop < 0 && starts == 0 && first_other < block_size) stop = first_other;
    if (stop >= 0) {
      at += stop;
      break;
    }
    at += next;
  }
  cursor.position = at;
  return n;
}

namespace {

#if !defined(HAPDIS_SSE2)
// The offset of the first byte of a word below 0x21 (blank, control character
// or NUL), or 8 when there is none. Each byte is tested on its own: its low
// seven bits plus 0x5f reach 0x80 exactly when they are 0x21 or more, without
// a carry into the next byte, and a byte of 0x80 or more counts as a word byte.
int first_blank_or_control(std::uint64_t word) {
  const std::uint64_t at_least_0x21 = (word & every_byte(0x7f)) + every_byte(0x5f);
  const std::uint64_t below = ~(at_least_0x21 | word) & every_byte(0x80);
  return below == 0 ? 8 : std::countr_zero(below) / 8;
}
#endif

// The common record line: a word, then four numbers of one or two digits, each
// after white space and the first three followed by white space. Anything else
// (a sign, a longer number, a control character or NUL where it matters) is
// left to the general scan, which decides; false means only that this path does
// not apply.
bool scan_plain_record_line(std::string_view line, ScannedInt number[4]) {
  const char* at = line.data();
  const char* const end = at + line.size();
  while (at != end && is_scan_space(*at)) ++at;
  const char* const word = at;
#if defined(HAPDIS_SSE2)
  // The word's end among the next sixteen bytes: the first byte below 0x21.
  if (end - at >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned word_bytes = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8(0x21)), c)));
    const unsigned blank = ~word_bytes & 0xffffu;
    at += blank != 0 ? std::countr_zero(blank) : 16;
  }
#else
  while (end - at >= 8) {
    const int offset = first_blank_or_control(load_word(at));
    at += offset;
    if (offset < 8) break;
  }
#endif
  while (at != end && static_cast<unsigned char>(*at) > ' ') ++at;
  if (at == word) return false;
  for (int k = 0; k < 4; ++k) {
    // White space ends the word or the number before.
    if (at == end || !is_scan_space(*at)) return false;
    do ++at;
    while (at != end && is_scan_space(*at));
    if (at == end) return false;
    const char* const digits = at;
    const unsigned first = static_cast<unsigned char>(*at) - unsigned{'0'};
    if (first > 9) return false;
    ++at;
    const unsigned second = at != end ? static_cast<unsigned char>(*at) - unsigned{'0'} : 10;
    // One digit or two, told apart by arithmetic rather than by a branch that
    // the mix of one- and two-digit numbers would keep mispredicting.
    const unsigned two_digits = second <= 9 ? 1 : 0;
    at += two_digits;
    if (at != end && is_digit(*at)) return false;
    number[k].value = static_cast<int>(first * (1 + 9 * two_digits) + second * two_digits);
    number[k].in_range = true;
    number[k].text = std::string_view(digits, static_cast<std::size_t>(at - digits));
  }
  return true;
}

}  // namespace

bool scan_record_line(std::string_view line, ScannedInt number[4]) {
  if (scan_plain_record_line(line, number)) return true;
  ScanCursor cursor = string_cursor(line);
  std::string_view word;
  if (!scan_word(cursor, &word)) return false;
  for (int k = 0; k < 4; ++k) {
    if (!scan_int(cursor, &number[k])) return false;
  }
  return true;
}

}  // namespace hapdis
