// libFuzzer target: arbitrary bytes become the input file of a whole run, from
// reading through the report. A
// fatal input error is an ordinary outcome; a crash, a sanitizer report, an
// uncaught exception or a malformed error message is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/hapdis_run.h"
#include "model/input_error.h"
#include "fuzz_input.h"

namespace {

// The current input, in a file the reader opens by name.
fuzz::MemoryInput* input = nullptr;

using fuzz::setup_failed;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The report is not looked at: standard output goes to /dev/null once.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) setup_failed("freopen stdout");

  // The reader's warnings on standard error would drown the fuzzer's own lines.
  // libFuzzer's -close_fd_mask=2 sends descriptor 2 to /dev/null after it has
  // kept a copy for its own output and for the sanitizer reports, which a plain
  // freopen of stderr would lose. It goes first, so that a mask given on the
  // command line still wins.
  static char close_stderr[] = "-close_fd_mask=2";
  static std::unique_ptr<char*[]> arguments;
  arguments = std::make_unique<char*[]>(static_cast<std::size_t>(*argc) + 2);
  arguments[0] = (*argv)[0];
  arguments[1] = close_stderr;
  for (int i = 1; i < *argc; ++i) arguments[static_cast<std::size_t>(i) + 1] = (*argv)[i];
  arguments[static_cast<std::size_t>(*argc) + 1] = nullptr;
  *argc += 1;
  *argv = arguments.get();

  input = new fuzz::MemoryInput("hapdis-fuzz-input");  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input->store(data, size);
  try {
    hapdis::analyse_file(stdout, input->path().c_str());
  } catch (const hapdis::InputError& error) {
    // The message is printed as the whole last output of the run: it must be
    // a non-empty line that ends with its newline.
    const std::string message = error.what();
    if (message.size() < 2 || message.back() != '\n') {
      __sanitizer_report_error_summary("fuzz_hapdis: an input error without a whole message line");
      std::abort();
    }
  }
  std::fflush(stdout);
  return 0;
}
