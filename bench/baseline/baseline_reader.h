// The straightforward reader that the speed of read_input is measured against.
#pragma once

#include "driver/analysis_state.h"

// How the counts of a genotype table are read: each line with getline and its
// counts with sscanf, or the whole table with fscanf on the stream.
enum class TableReader { SSCANF_PER_LINE, FSCANF };

// Fills state from the file at path as read_input does, for well-formed files
// with the same output; a fatal input error prints its message and exits with 1.
void read_input_baseline(AnalysisState& state, const char* path,
                         TableReader how = TableReader::SSCANF_PER_LINE);
