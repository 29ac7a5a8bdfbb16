// hapdis-scan merge: the tables of a run from the tables of its shards.
#pragma once

namespace hapdis {

// Runs `hapdis-scan merge ARGS...`; argv[0] is "merge". Returns the exit
// status: 0, 1 for shards that are missing, mismatched or unreadable (or a
// failed write), 2 for a bad command line.
int merge_main(int argc, char** argv);

}  // namespace hapdis
