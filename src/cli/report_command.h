// The "report" subcommand of hapdis-scan: hapdis FILE's text report of one
// locus pair of a data set, with a legend of the allele names.
#pragma once

namespace hapdis {

// Runs `hapdis-scan report --pair A,B INPUT [options]`; argv[0] is "report".
// Returns the exit status: 0 after a complete report, 1 for input that cannot
// be read, a pair the report cannot hold (more than 50 alleles at a locus) or
// without a complete individual, or a report that could not be written, 2 for
// a bad command line.
int run_report_command(int argc, char** argv);

}  // namespace hapdis
