// Hand-written scanf conversions. glibc collects the characters that can
// continue a number and converts them with strtod; the collection rules below
// follow it, including its acceptance of a dangling exponent ("1e" is 1) and of
// "0x." (0), and its refusal of "0x", "infin" and "na".
#include "input/scan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void skip_space(ScanCursor& cursor) {
  while (cursor.position != cursor.end && is_space(*cursor.position)) ++cursor.position;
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
  while (cursor.position != cursor.end && !is_space(*cursor.position)) ++cursor.position;
  if (cursor.position == start) return false;
  *word = std::string_view(start, static_cast<std::size_t>(cursor.position - start));
  return true;
}

bool scan_int(ScanCursor& cursor, ScannedInt* number) {
  skip_space(cursor);
  const char* start = cursor.position;
  const char* at = start;
  bool negative = false;
  if (at != cursor.end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  const char* digits = at;
  // Accumulate as a negative number so that INT_MIN fits.
  long long magnitude = 0;
  bool in_range = true;
  for (; at != cursor.end && is_digit(*at); ++at) {
    if (in_range) {
      magnitude = magnitude * 10 - (*at - '0');
      if (magnitude < static_cast<long long>(INT_MIN)) in_range = false;
    }
  }
  if (at == digits) return false;
  if (!negative && magnitude < -static_cast<long long>(INT_MAX)) in_range = false;
  cursor.position = at;
  number->in_range = in_range;
  number->value = in_range ? static_cast<int>(negative ? magnitude : -magnitude) : 0;
  number->text = std::string_view(start, static_cast<std::size_t>(at - start));
  return true;
}

bool scan_double(ScanCursor& cursor, ScannedDouble* number) {
  skip_space(cursor);
  const char* const start = cursor.position;
  const char* const end = cursor.end;
  const char* at = start;
  if (at != end && (*at == '+' || *at == '-')) ++at;
  if (at == end) return false;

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
