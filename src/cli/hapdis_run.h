// The two paths of a hapdis FILE run after the banner.
#pragma once

#include <cstdio>

namespace hapdis {

// Without a file: usage text, the built-in example, a key press on standard
// input, and the two-allele analysis of the example.
void run_builtin_example(std::FILE* out);

// With a file: read it, analyse the pair and print the report on out. Throws
// InputError on a fatal input error, whose message the caller prints.
void analyse_file(std::FILE* out, const char* path);

}  // namespace hapdis
