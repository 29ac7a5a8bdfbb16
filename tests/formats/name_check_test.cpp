// The rule for names that reach the tables: which names are refused, and the
// words and byte positions of the fault, written out by hand from the UTF-8
// encoding (RFC 3629) and the code charts.
#include "model/name_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using hapdis::name_fault;

TEST(NameFault, PrintableUtf8IsAccepted) {
  const std::vector<std::string> names = {
      "", "A*02:01", "a name with spaces", "9.3", "\xc3\x84" /* Ä */, "\xc2\xb5" /* µ */,
      "\xc2\xa0" /* U+00A0, the first after C1 */, "\xe6\x97\xa5\xe6\x9c\xac" /* 日本 */,
      "\xef\xbf\xbd" /* U+FFFD */, "\xef\xbf\xbc" /* U+FFFC */, "\xf0\x9f\x98\x80" /* U+1F600 */,
      "\xf4\x8f\xbf\xbf" /* U+10FFFF */, "~", "\xed\x9f\xbf" /* U+D7FF, before the surrogates */};
  for (const std::string& name : names) EXPECT_EQ(name_fault(name), "") << name;
}

TEST(NameFault, EachFaultIsNamedWithItsPlace) {
  struct Case {
    std::string name;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), "contains a NUL byte (U+0000)"},
      {"a\x01", "contains the control character U+0001"},
      {"\x1f", "contains the control character U+001F"},
      {"a\tb", "contains a tab (U+0009)"},
      {"a\nb", "contains a line end (U+000A)"},
      {"a\rb", "contains a line end (U+000D)"},
      {"a\x7f", "contains the control character U+007F (DEL)"},
      {"\xc2\x80", "contains the control character U+0080"},
      {"x\xc2\x9f", "contains the control character U+009F"},
      {"\xef\xbf\xbe", "contains the noncharacter U+FFFE"},
      {"\xef\xbf\xbf", "contains the noncharacter U+FFFF"},
      {"ab\xff", "is not UTF-8 (byte 3 of the name, 0xFF, begins no character)"},
      {"\x80", "is not UTF-8 (byte 1 of the name, 0x80, begins no character)"},
      {"\xc0\xaf", "is not UTF-8 (byte 1 of the name, 0xC0, begins no character)"},  // never a lead byte
      {"\xf5\x80\x80\x80", "is not UTF-8 (byte 1 of the name, 0xF5, begins no character)"},
      {"A\xc3", "is not UTF-8 (byte 2 of the name, 0xC3, begins a character that is cut short)"},
      {"\xe2\x82", "is not UTF-8 (byte 1 of the name, 0xE2, begins a character that is cut short)"},
      {"\xe2\x82z", "is not UTF-8 (byte 1 of the name, 0xE2, begins a character that is cut short)"},
      {"\xf0\x9f\x98", "is not UTF-8 (byte 1 of the name, 0xF0, begins a character that is cut short)"},
      {"\xe0\x80\xaf", "is not UTF-8 (bytes 1-3 of the name, 0xE0 0x80 0xAF, encode no character)"},  // overlong '/'
      {"\xf0\x80\x80\xaf", "is not UTF-8 (bytes 1-4 of the name, 0xF0 0x80 0x80 0xAF, encode no character)"},
      {"a\xed\xa0\x80", "is not UTF-8 (bytes 2-4 of the name, 0xED 0xA0 0x80, encode no character)"},  // U+D800
      {"\xf4\x90\x80\x80", "is not UTF-8 (bytes 1-4 of the name, 0xF4 0x90 0x80 0x80, encode no character)"},
      // The first fault is named, whatever follows it.
      {"\xc3\x84\x01\xff", "contains the control character U+0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_fault(c.name), c.fault) << c.fault;
}

// The printable ASCII run is read eight bytes at a time: every printable
// byte (0x20 to 0x7E) passes in every place of a word, and a byte just
// outside the range is found in every place of a name of three words.
TEST(NameFault, EveryPlaceOfALongName) {
  std::string printable;
  for (int c = 0x20; c <= 0x7E; ++c) printable.push_back(static_cast<char>(c));
  for (std::size_t shift = 0; shift < 8; ++shift) EXPECT_EQ(name_fault(printable.substr(shift)), "") << shift;
  struct Bad {
    char byte;
    std::string fault;  // with "#" for the byte's 1-based place
  };
  const std::vector<Bad> bad = {
      {'\x1f', "contains the control character U+001F"},
      {'\x7f', "contains the control character U+007F (DEL)"},
      {'\x80', "is not UTF-8 (byte # of the name, 0x80, begins no character)"},
      {'\xff', "is not UTF-8 (byte # of the name, 0xFF, begins no character)"},
      {'\0', "contains a NUL byte (U+0000)"},
  };
  for (const Bad& b : bad) {
    for (std::size_t place = 0; place < 24; ++place) {
      std::string name(24, '~');
      name[place] = b.byte;
      std::string fault = b.fault;
      if (const std::size_t hash = fault.find('#'); hash != std::string::npos) {
        fault.replace(hash, 1, std::to_string(place + 1));
      }
      EXPECT_EQ(name_fault(name), fault) << "place " << place;
    }
  }
}

}  // namespace
