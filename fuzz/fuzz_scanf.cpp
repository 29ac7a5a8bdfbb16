// Differential libFuzzer target: the hand-written "%s", "%d" and "%lf"
// conversions against glibc's sscanf on arbitrary text. Both must agree on
// whether a conversion succeeds, on how many characters it consumes (sscanf's
// %n) and on the value; an int that does not fit is flagged by the scanner
// where sscanf wraps it, so only its extent is compared. Both whole-line
// formats of the input files are compared by the number of fields converted,
// the record line's fast scan by its fields too, and a table's run of counts
// read in batches by its values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/scanf_number.h"

namespace {

using namespace hapdis;

[[noreturn]] void disagree(const char* what, const std::string& text) {
  std::fprintf(stderr, "scanner and sscanf disagree on %s for \"", what);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", byte);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

long consumed(const ScanCursor& cursor, const char* start) { return cursor.position - start; }

// Whether an optionally signed string of decimal digits names an int, decided
// on the digits alone: at most ten significant ones, then by value.
bool fits_in_int(std::string_view number) {
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  if (number.size() > 10) return false;
  const long long magnitude = std::stoll(std::string(number));
  return negative ? magnitude <= 2147483648LL : magnitude <= 2147483647LL;
}

void compare_int(const std::string& text) {
  int value = 0;
  int count = -1;
  const bool converts = std::sscanf(text.c_str(), "%d%n", &value, &count) == 1;
  ScanCursor cursor = string_cursor(text);
  ScannedInt number;
  const bool scanned = scan_int(cursor, &number);
  if (converts != scanned) disagree("whether %d converts", text);
  if (!converts) return;
  if (consumed(cursor, text.data()) != count) disagree("the extent of %d", text);
  if (number.in_range != fits_in_int(number.text)) disagree("whether %d fits in an int", text);
  if (number.in_range && number.value != value) disagree("the value of %d", text);
}

void compare_double(const std::string& text) {
  double value = 0;
  int count = -1;
  const bool converts = std::sscanf(text.c_str(), "%lf%n", &value, &count) == 1;
  ScanCursor cursor = string_cursor(text);
  ScannedDouble number;
  const bool scanned = scan_double(cursor, &number);
  if (converts != scanned) disagree("whether %lf converts", text);
  if (!converts) return;
  if (consumed(cursor, text.data()) != count) disagree("the extent of %lf", text);
  const bool same = std::isnan(value) ? std::isnan(number.value)
                                      : std::memcmp(&value, &number.value, sizeof value) == 0;
  if (!same) disagree("the value of %lf", text);
}

void compare_word(const std::string& text) {
  std::vector<char> word(text.size() + 1);
  int count = -1;
  const bool converts = std::sscanf(text.c_str(), "%s%n", word.data(), &count) == 1;
  ScanCursor cursor = string_cursor(text);
  std::string_view scanned_word;
  const bool scanned = scan_word(cursor, &scanned_word);
  if (converts != scanned) disagree("whether %s converts", text);
  if (!converts) return;
  if (consumed(cursor, text.data()) != count) disagree("the extent of %s", text);
  if (scanned_word != std::string_view(word.data())) disagree("the word of %s", text);
}

// Fields that sscanf converts; EOF (nothing but white space) counts as none.
int fields(int sscanf_result) { return sscanf_result < 0 ? 0 : sscanf_result; }

void compare_formats(const std::string& text) {
  {
    std::vector<char> id(text.size() + 1);
    int a = 0, b = 0, c = 0, d = 0;
    const int expected = fields(std::sscanf(text.c_str(), "%s %d %d %d %d", id.data(), &a, &b, &c, &d));
    ScanCursor cursor = string_cursor(text);
    std::string_view word;
    ScannedInt allele;
    int got = 0;
    if (scan_word(cursor, &word)) {
      ++got;
      while (got < 5 && scan_int(cursor, &allele)) ++got;
    }
    if (got != expected) disagree("the fields of \"%s %d %d %d %d\"", text);
  }
  {
    int k1 = 0, k2 = 0;
    double n = 0;
    const int expected = fields(std::sscanf(text.c_str(), "%d%d%lf", &k1, &k2, &n));
    ScanCursor cursor = string_cursor(text);
    ScannedInt count;
    ScannedDouble size;
    int got = 0;
    if (scan_int(cursor, &count)) {
      ++got;
      if (scan_int(cursor, &count)) {
        ++got;
        if (scan_double(cursor, &size)) ++got;
      }
    }
    if (got != expected) disagree("the fields of \"%d%d%lf\"", text);
  }
}

// A table's counts as the reader takes them (plain whole numbers in batches,
// any other item through "%lf") against "%lf" repeated: the same values, bit
// for bit, and the same number of them.
void compare_counts(const std::string& text) {
  std::vector<double> expected;
  std::size_t offset = 0;
  for (;;) {
    double value = 0;
    int count = -1;
    if (std::sscanf(text.c_str() + offset, "%lf%n", &value, &count) != 1) break;
    expected.push_back(value);
    offset += static_cast<std::size_t>(count);
  }
  std::vector<double> got;
  ScanCursor cursor = string_cursor(text);
  double batch[7];
  for (;;) {
    const int converted = scan_whole_numbers(cursor, batch, 7);
    got.insert(got.end(), batch, batch + converted);
    if (converted != 0) continue;
    ScannedDouble number;
    if (!scan_double(cursor, &number)) break;
    got.push_back(number.value);
  }
  if (got.size() != expected.size()) disagree("the number of counts read by \"%lf\"", text);
  for (std::size_t k = 0; k < got.size(); ++k) {
    const bool same = std::isnan(expected[k]) ? std::isnan(got[k])
                                              : std::memcmp(&expected[k], &got[k], sizeof got[k]) == 0;
    if (!same) disagree("a count read by \"%lf\"", text);
  }
}

// The whole-line record scan, fast path included, against sscanf.
void compare_record_line(const std::string& text) {
  std::vector<char> id(text.size() + 1);
  int a[4] = {0, 0, 0, 0};
  const bool expected =
      std::sscanf(text.c_str(), "%s %d %d %d %d", id.data(), &a[0], &a[1], &a[2], &a[3]) == 5;
  ScannedInt number[4];
  if (scan_record_line(text, number) != expected) disagree("whether a record line scans", text);
  if (!expected) return;
  for (int k = 0; k < 4; ++k) {
    if (number[k].in_range && number[k].value != a[k]) disagree("an allele of a record line", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  compare_int(text);
  compare_double(text);
  compare_word(text);
  compare_formats(text);
  compare_counts(text);
  compare_record_line(text);
  return 0;
}
