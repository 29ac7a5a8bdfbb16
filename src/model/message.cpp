// The builder of messages about input and of the lists of names in them.
#include "model/message.h"

namespace hapdis {

// An empty name would leave a gap in the sentence, so two quote marks stand in for it; place_text
// and name_list both rely on this.
std::string shown_name(std::string_view name) { return name.empty() ? std::string("\"\"") : std::string(name); }

std::string place_text(const InputPlace& place) {
  std::string text(place.file);
  if (place.line > 0) text += " line " + std::to_string(place.line);
  if (place.column > 0) text += std::string(place.line > 0 ? "," : "") + " column " + std::to_string(place.column);
  // Tests whether a name was given, not whether it is empty, so an empty header field still shows
  // as ("").
  if (place.name) text += " (" + shown_name(*place.name) + ")";
  return text;
}

std::string message_at(const InputPlace& place) {
  std::string text = place.program.empty() ? std::string() : std::string(place.program) + ": ";
  return text + place_text(place) + ": ";
}

std::string found_expected(const InputPlace& place, std::string_view found, std::string_view expected) {
  std::string text = message_at(place) + "found " + std::string(found);
  if (!expected.empty()) text += "; expected " + std::string(expected);
  return text;
}

std::string name_list(const std::vector<std::string>& names, std::size_t limit) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) list += (i > 0 ? ", " : "") + shown_name(names[i]);
  // The comparison also keeps the unsigned subtraction from wrapping; 5 names with limit 2 end in
  // "and 3 more".
  if (names.size() > limit) list += " and " + std::to_string(names.size() - limit) + " more";
  return list;
}

}  // namespace hapdis
