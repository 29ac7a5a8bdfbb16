// hapdis FILE: the report of linkage disequilibrium between two multi-allelic
// markers, read from one file; without a file, the built-in two-allele example.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "cli/hapdis_run.h"
#include "model/input_error.h"
#include "output/report.h"

namespace {

// The run after the command line: banner, then the example or the file's
// report. Returns the exit status; throws what ends the run early.
int run(int argc, char** argv) {
  using namespace hapdis;
  print_banner(stdout);
  int status = 0;
  if (argc < 2) {
    run_builtin_example(stdout);
  } else {
    try {
      analyse_file(stdout, argv[1]);
    } catch (const InputError& error) {
      std::fputs(error.what(), stdout);
      if (!error.reason().empty()) std::fprintf(stderr, "%s\n", error.reason().c_str());
      status = 1;
    }
  }
  check_written(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hapdis;
  // Only these exact first arguments are options; anything else is a file.
  const char* const first = argc >= 2 ? argv[1] : "";
  try {
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
      print_help(stdout);
      check_written(stdout);
      return 0;
    }
    if (std::strcmp(first, "--version") == 0) {
      std::printf("hapdis %s\n", HAPDIS_VERSION);
      check_written(stdout);
      return 0;
    }
    return run(argc, argv);
  } catch (const WriteError& error) {
    std::fprintf(stderr, "Sorry, I cannot write the report: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    if (argc >= 2) {
      std::fprintf(stderr, "Sorry, there is not enough memory to analyse file %s\n", argv[1]);
    } else {
      std::fprintf(stderr, "Sorry, there is not enough memory for the report\n");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Sorry, the run stopped on an unexpected error: %s\n", error.what());
  }
  return 1;
}
