// Loads the one input file of a run into the analysis record: recognises its
// kind from the first line and reads haplotype frequencies, genotype records or
// a genotype table.
#pragma once

#include <stdexcept>
#include <string>

#include "driver/analysis_state.h"

// A fatal input error. what() is the whole message, newline included, that the
// program prints on standard output before it ends with exit status 1.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// Reads the file at path into state, printing the reader's summary lines on
// standard output and its warnings on standard error. For genotype files it
// also computes the genotype-table statistics. Throws InputError. The record
// must be as a run starts, all zero: the genotype table is filled in place,
// and the 13 MB of zeros it starts with are not written again.
void read_input(AnalysisState& state, const char* path);
