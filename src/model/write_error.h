// The error of an output that could not be written in full: a report or a
// table. what() names the reason (and the file, where there is one).
#pragma once

#include <stdexcept>

namespace hapdis {

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hapdis
