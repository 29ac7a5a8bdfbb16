// libFuzzer target: arbitrary bytes become the input file of a whole run, from
// reading through the report. A
// fatal input error is an ordinary outcome; a crash, a sanitizer report, an
// uncaught exception or a malformed error message is a finding.
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/hapdis_run.h"
#include "formats/input_error.h"

namespace {

int input_fd = -1;          // an in-memory file that holds the current input
std::string input_path;     // its name in /proc/self/fd, opened by the reader

[[noreturn]] void setup_failed(const char* what) {
  std::perror(what);
  std::abort();
}

// Puts the bytes in the input file, replacing what was there.
void store_input(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(input_fd, 0) != 0) setup_failed("ftruncate");
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(input_fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) setup_failed("pwrite");
    written += static_cast<std::size_t>(n);
  }
}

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

  input_fd = memfd_create("hapdis-fuzz-input", 0);
  if (input_fd < 0) setup_failed("memfd_create");
  input_path = "/proc/self/fd/" + std::to_string(input_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  store_input(data, size);
  try {
    hapdis::analyse_file(stdout, input_path.c_str());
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
