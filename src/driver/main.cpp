// hapdis: linkage disequilibrium between two multi-allelic markers. The one
// analysis record of the process lives here, in static storage.
#include <cstdio>

#include "driver/analysis_state.h"
#include "driver/run_analysis.h"
#include "input/read_input.h"

namespace {
AnalysisState state;  // zero at start; 13 MB, never on the stack
}

int main(int argc, char** argv) {
  print_banner();
  if (argc < 2) {
    run_builtin_example(state);
    return 0;
  }
  try {
    analyse_file(state, argv[1]);
  } catch (const InputError& error) {
    std::fputs(error.what(), stdout);
    return 1;
  }
  return 0;
}
