// The error of an output that could not be written in full: a report or a
// table. what() names the reason (and the file, where there is one), not the
// program: the main that catches it puts its name in front.
#pragma once

#include <string>

#include "model/error.h"

namespace hapdis {

class WriteError : public Error {
 public:
  explicit WriteError(const std::string& message) : Error(ErrorKind::WRITE_FAILED, message) {}
};

}  // namespace hapdis
