// How a command of hapdis-scan ends on an error: the message on standard
// error and the exit status of its kind, the same for every command.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "model/error.h"

namespace hapdis {

// Called in a catch block of an Error, std::bad_alloc or std::length_error:
// prints the error to standard error as one line, with `program`
// ("hapdis-scan", "hapdis-scan: merge") in front where the message does not
// name it, and returns the exit status of its kind (exit_status in
// model/error.h). Running out of memory (std::bad_alloc, or
// std::length_error for a size beyond what memory can address) is an error
// of kind OUT_OF_MEMORY, told in words: the library's text names its
// containers.
int exit_with_error(const std::string& program);

// Runs a command's body, which returns the exit status of a run that
// finishes; the exit status of one that ends with an error as
// exit_with_error gives it. Other exceptions go on to the last resort of a
// failure no caller expected.
template <typename Body>
int run_command(const std::string& program, Body&& body) {
  try {
    return body();
  } catch (const Error&) {
    return exit_with_error(program);
  } catch (const std::bad_alloc&) {
    return exit_with_error(program);
  } catch (const std::length_error&) {
    return exit_with_error(program);
  }
}

}  // namespace hapdis
