// The straightforward reader that the speed of read_pair_file is measured against.
#pragma once

#include "formats/pair_file.h"

namespace hapdis {

// How the counts of a genotype table are read: each line with getline and its
// counts with sscanf, or the whole table with fscanf on the stream.
enum class TableReader { SSCANF_PER_LINE, FSCANF };

// Reads the file at path as read_pair_file does, for well-formed files with
// the same output; a fatal input error prints its message and exits with 1.
PairFile read_input_baseline(const char* path, TableReader how = TableReader::SSCANF_PER_LINE);

}  // namespace hapdis
