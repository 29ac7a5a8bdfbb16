// The two paths of a hapdis FILE run after the banner, the usage of the
// command line, and the check that the report was written in full.
#pragma once

#include <cstdio>

#include "model/write_error.h"

namespace hapdis {

// Without a file: usage text, the built-in example, a key press on standard
// input, and the two-allele analysis of the example. Throws WriteError when the
// text before the key press could not be written.
void run_builtin_example(std::FILE* out);

// With a file: read it, analyse the pair and print the report on out, and the
// warnings on standard error. Throws InputError on a fatal input error, whose
// message the caller prints.
void analyse_file(std::FILE* out, const char* path);

// The same for a file already open, named `name` in messages.
void analyse_stream(std::FILE* out, std::FILE* in, const char* name);

// The text of hapdis --help: the command line, the three kinds of input file
// and where the README is.
void print_help(std::FILE* out);

// Flushes out; throws WriteError when this or any earlier write to it failed.
void check_written(std::FILE* out);

}  // namespace hapdis
