// The error of a command line that cannot be run: options that cannot go
// together, or that the data show to be wrong (--loci naming one locus).
// The message names the program ("hapdis-scan: --shard ...").
#pragma once

#include <string>

#include "model/error.h"

namespace hapdis {

class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(ErrorKind::BAD_COMMAND_LINE, message) {}
};

}  // namespace hapdis
