// The error every reader of outside input throws: the whole message, naming
// the file, the line and what was expected.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace hapdis {

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message, std::string reason = {})
      : std::runtime_error(message), reason_(std::move(reason)) {}

  // What the system said, for a line on standard error beside the message
  // (the reason a file could not be opened), or empty.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace hapdis
