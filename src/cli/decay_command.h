// The "decay" subcommand of hapdis-scan: a pairs table in, the decay of LD
// with distance out (bins, the fitted curve, a picture).
#pragma once

namespace hapdis {

// Runs `hapdis-scan decay PAIRS_TABLE [options]`; argv[0] is "decay". Returns
// the exit status: 0 after every output is written, 1 for a table that cannot
// be read or is malformed, or an output that could not be written, 2 for a bad
// command line or a table that cannot answer it (no distances, no such group).
int run_decay_command(int argc, char** argv);

}  // namespace hapdis
