// The one form of the messages about input: where in which file, what was
// found and what was expected, as in
//   hapdis-scan: FILE line N, column C (NAME): found ...; expected ...
// with the parts that are not known left out; and the one way to list names
// in a message ("A, B, C and 3 more").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hapdis {

// Where in an input a message points.
struct InputPlace {
  std::string_view program = "hapdis-scan";  // the command, in front of the message; "" for none
  std::string_view file;                     // the file as the user named it
  long line = 0;                             // 1-based; 0 leaves it out
  std::size_t column = 0;                    // 1-based; 0 leaves it out
  std::optional<std::string_view> name = std::nullopt;  // the column's or field's name; "" is shown as ""
};

// "FILE line N, column C (NAME)", the parts that are known.
std::string place_text(const InputPlace& place);

// The start of a message: "PROGRAM: FILE line N, column C (NAME): ".
std::string message_at(const InputPlace& place);

// "PROGRAM: FILE line N, column C (NAME): found FOUND; expected EXPECTED",
// without "; expected ..." when expected is empty.
std::string found_expected(const InputPlace& place, std::string_view found, std::string_view expected);

// A name as a message shows it: as it is, and "" for the empty name.
std::string shown_name(std::string_view name);

// The first `limit` names joined by ", " and then how many more ("A, B and 3
// more"); an empty name is shown as "".
std::string name_list(const std::vector<std::string>& names, std::size_t limit);

}  // namespace hapdis
