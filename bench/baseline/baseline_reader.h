// The straightforward reader that the speed of read_input is measured against.
#pragma once

#include "driver/analysis_state.h"

// Fills state from the file at path as read_input does, for well-formed files
// with the same output; a fatal input error prints its message and exits with 1.
void read_input_baseline(AnalysisState& state, const char* path);
