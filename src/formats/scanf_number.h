// The scanf conversions the input formats use ("%s", "%d", "%lf"), written out
// so that what converts, and how many characters each conversion consumes, is
// exactly what glibc's scanf gives, while an int that does not fit is reported
// rather than wrapped.
#pragma once

#include <string_view>

namespace hapdis {

// White space as scanf skips it in the C locale: blank, \t, \n, \v, \f, \r.
inline bool is_scan_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// A position in the text being scanned; conversions advance it.
struct ScanCursor {
  const char* position;
  const char* end;
};

// The text being scanned as sscanf sees a C string: it ends at the first NUL.
ScanCursor string_cursor(std::string_view line);
// The text as a stream conversion sees it: a NUL is an ordinary character.
ScanCursor stream_cursor(std::string_view line);

// "%s": skips white space, then takes one or more non-white characters.
bool scan_word(ScanCursor& cursor, std::string_view* word);

struct ScannedInt {
  int value = 0;          // meaningful only when in_range
  bool in_range = false;  // false when the number does not fit in an int
  std::string_view text;  // the characters of the number, sign included
};
// "%d": skips white space, an optional sign, then one or more decimal digits.
bool scan_int(ScanCursor& cursor, ScannedInt* number);

struct ScannedDouble {
  double value = 0;
  std::string_view text;  // the characters the conversion consumed
};
// "%lf": skips white space, then a decimal or hexadecimal floating constant,
// inf, infinity or nan, as glibc's scanf collects it.
bool scan_double(ScanCursor& cursor, ScannedDouble* number);

// Successive "%lf" conversions over a table of counts, for its common items:
// converts, from the cursor on, the items that are whole numbers of at most
// eight digits followed by white space or by the end of the text, at most most
// of them, and stops before the first item of any other form (which
// scan_double converts or refuses) or at the end. Returns how many were
// converted, their values in values[0..]; the cursor is left after the last of
// them, before the item that stopped it or at the end.
int scan_whole_numbers(ScanCursor& cursor, double* values, int most);

// "%s %d %d %d %d" on a line as sscanf sees it (ending at a NUL): true when all
// five fields convert, with the four numbers in number[0..3]. The word itself
// is not kept.
bool scan_record_line(std::string_view line, ScannedInt number[4]);

// True when nothing but white space is left.
bool only_space_left(ScanCursor cursor);

}  // namespace hapdis
