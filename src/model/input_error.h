// The error every reader of outside input throws: the whole message, naming
// the program, the file, the line and what was expected.
#pragma once

#include <string>
#include <utility>

#include "model/error.h"

namespace hapdis {

// Malformed input unless told otherwise; INCONSISTENT_INPUT for input that
// is well formed but contradicts itself or another file.
class InputError : public Error {
 public:
  explicit InputError(const std::string& message, std::string reason = {})
      : Error(ErrorKind::MALFORMED_INPUT, message, std::move(reason)) {}
  InputError(ErrorKind kind, const std::string& message) : Error(kind, message) {}
};

// Input that is well formed but contradicts itself or another file: a name
// given twice, a shard of another run.
inline InputError inconsistent_input(const std::string& message) {
  return InputError(ErrorKind::INCONSISTENT_INPUT, message);
}

}  // namespace hapdis
