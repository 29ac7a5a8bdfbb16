// The error every reader of outside input throws: the whole message, naming
// the file, the line and what was expected.
#pragma once

#include <stdexcept>
#include <string>

namespace hapdis {

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace hapdis
