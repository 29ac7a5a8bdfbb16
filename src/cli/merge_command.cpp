// The command line of hapdis-scan merge: check the shards, then write each table.
#include "cli/merge_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "model/input_error.h"
#include "output/table_writer.h"
#include "run/shard_merge.h"

namespace hapdis {

int merge_main(int argc, char** argv) {
  CLI::App app{
      "hapdis-scan merge: the tables of a scan run as shards (hapdis-scan INPUT --shard K/N -o\n"
      "SHARD), byte for byte those of the run without --shard. Refuses shards that are\n"
      "missing, given twice, not completed, or made from another input or with other options.",
      "hapdis-scan merge"};
  std::string output;
  std::string alleles;
  std::vector<std::string> shards;
  app.add_option("-o,--output", output, "the merged pairs table")->required();
  app.add_option("-a,--alleles", alleles, "also merge the shards' allele-pairs tables into this file");
  app.add_option("SHARD", shards, "the pairs tables of the shards (their manifests lie beside them)")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  if (!alleles.empty() && same_destination(output, alleles)) {
    std::fprintf(stderr, "hapdis-scan: merge: -o and -a both name %s; expected two different files\n",
                 output == "-" ? "standard output" : output.c_str());
    return 2;
  }
  bool pairs_written = false;
  try {
    std::vector<ShardInput> inputs;
    inputs.reserve(shards.size());
    for (const std::string& shard : shards) inputs.push_back(load_shard(shard));
    const std::vector<ShardInput> ordered = check_shards(std::move(inputs), !alleles.empty());
    merge_table(ordered, ShardTable::PAIRS, output, all_rows_passes(ordered.front().manifest));
    pairs_written = true;
    if (!alleles.empty()) merge_table(ordered, ShardTable::ALLELES, alleles);
    return 0;
  } catch (const InputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (const WriteError& error) {
    std::fprintf(stderr, "hapdis-scan: merge: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "hapdis-scan: merge: out of memory\n");
  }
  // A merge that failed leaves no table of it: the pairs table without its
  // alleles table would look like a finished merge.
  if (pairs_written && output != "-") std::remove(output.c_str());
  return 1;
}

}  // namespace hapdis
