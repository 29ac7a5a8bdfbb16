// The "haplotypes" subcommand of hapdis-scan: haplotype frequencies of three
// or more loci, per group.
#pragma once

namespace hapdis {

// Runs `hapdis-scan haplotypes ARGS...`; argv[0] is "haplotypes". Returns the
// exit status: 0 with every table written, 1 for bad input, a haplotype space
// too large for the memory allowed, or a table that could not be written, 2
// for a bad command line.
int haplotypes_main(int argc, char** argv);

}  // namespace hapdis
