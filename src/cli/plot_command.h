// The "plot" subcommand of hapdis-scan: a pairs or alleles table in, an SVG
// picture or an HTML page out.
#pragma once

#include <string>

namespace hapdis {

// Runs `hapdis-scan plot TABLE [options]`; argv[0] is "plot". Returns the exit
// status: 0 after the output is written and closed, 1 for a table that cannot
// be read or is malformed or empty, or an output that could not be written
// (the partial file is removed), 2 for a bad command line.
int run_plot_command(int argc, char** argv);

// Writes a picture or page whole to `path` ("-": standard output) and closes
// it; on failure removes a partial regular file and throws WriteError.
void write_document(const std::string& path, const std::string& document);

}  // namespace hapdis
