// hapdis FILE: the report of linkage disequilibrium between two multi-allelic
// markers, read from one file; without a file, the built-in two-allele example.
#include <cstdio>

#include "cli/hapdis_run.h"
#include "formats/input_error.h"
#include "output/report.h"

int main(int argc, char** argv) {
  using namespace hapdis;
  print_banner(stdout);
  if (argc < 2) {
    run_builtin_example(stdout);
    return 0;
  }
  try {
    analyse_file(stdout, argv[1]);
  } catch (const InputError& error) {
    std::fputs(error.what(), stdout);
    return 1;
  }
  return 0;
}
