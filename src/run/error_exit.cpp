// The message and exit status of the error that ends a command.
#include "run/error_exit.h"

#include <cstdio>

namespace hapdis {

namespace {

// The error being handled as one of the kinds.
Error current_error() {
  try {
    throw;
  } catch (const Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Error(ErrorKind::OUT_OF_MEMORY, "out of memory");
  } catch (const std::length_error&) {
    return Error(ErrorKind::OUT_OF_MEMORY, "out of memory (the data need more than memory can hold)");
  }
}

}  // namespace

int exit_with_error(const std::string& program) {
  const Error error = current_error();
  std::fprintf(stderr, "%s\n", error_line(error, program).c_str());
  return exit_status(error.kind());
}

}  // namespace hapdis
