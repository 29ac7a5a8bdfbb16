// The one error type of the programs: a kind, which fixes the exit status,
// and the message the user reads. InputError, WriteError and UsageError are
// its faces for the code that throws them.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace hapdis {

enum class ErrorKind {
  MALFORMED_INPUT,     // input that cannot be read as its format: a field, a line, a file cut short
  INCONSISTENT_INPUT,  // well-formed input that contradicts itself or another file (names twice, another run's shard)
  BAD_COMMAND_LINE,    // options that cannot go together, or that the data show to be wrong
  WRITE_FAILED,        // an output that could not be written in full
  OUT_OF_MEMORY,       // a table larger than memory
};

// The exit status of a run that ends with an error of this kind: 2 for a
// bad command line, as the tools of the field (bcftools, PLINK) use it,
// and 1 for everything else. A run that could not write all of its output
// never exits 0.
constexpr int exit_status(ErrorKind kind) { return kind == ErrorKind::BAD_COMMAND_LINE ? 2 : 1; }

// Whether a message of this kind names the program itself. The readers and
// the checks of the command line know which command they serve and begin
// their messages with it ("hapdis-scan: FILE line 3: ..."); writes and
// allocations serve every command, and the main that catches their errors
// puts its name in front.
constexpr bool names_program(ErrorKind kind) {
  return kind != ErrorKind::WRITE_FAILED && kind != ErrorKind::OUT_OF_MEMORY;
}

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, std::string reason = {})
      : std::runtime_error(message), kind_(kind), reason_(std::move(reason)) {}

  ErrorKind kind() const { return kind_; }

  // What the system said, for a line on standard error beside the message
  // (the reason a file could not be opened), or empty.
  const std::string& reason() const { return reason_; }

 private:
  ErrorKind kind_;
  std::string reason_;
};

// The message as the user reads it, with the program's name in front where
// the message does not name it ("hapdis-scan: merge: cannot write ...").
inline std::string error_line(const Error& error, const std::string& program) {
  return names_program(error.kind()) ? std::string(error.what()) : program + ": " + error.what();
}

}  // namespace hapdis
