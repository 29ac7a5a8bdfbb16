// The command line of hapdis-scan merge: check the shards, then write each table.
#include "cli/merge_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "model/usage_error.h"
#include "output/table_writer.h"
#include "run/error_exit.h"
#include "run/shard_merge.h"

namespace hapdis {

namespace {

// The first file given to the merge that an output would overwrite (a table
// is written under NAME.partial, then renamed to NAME), as a message; empty
// when none is. A name that does not exist yet is no input.
std::string output_among_inputs(const std::vector<NamedFile>& outputs, const std::vector<ShardInput>& shards) {
  // Each shard contributes its pairs table and its manifest without condition. The role beside
  // each path is the wording for the message, so that the user can tell which of many files an
  // output name collides with.
  std::vector<NamedFile> inputs;
  for (const ShardInput& shard : shards) {
    inputs.push_back({"the shard table", shard.pairs_table});
    inputs.push_back({"the shard manifest", shard.manifest_file});
    const std::pair<ShardTable, const char*> tables[] = {{ShardTable::ALLELES, "the shard's alleles table"},
                                                         {ShardTable::LOCI, "the shard's loci table"},
                                                         {ShardTable::GENOTYPES, "the shard's genotype table"}};
    for (const auto& [table, role] : tables) {
      // An empty path means that the shard has no such table, and must not enter the list as a
      // file. These tables are listed even when the merge was not asked for them: with -o naming a
      // shard's alleles table, that table is among the inputs compared although -a is absent.
      if (const std::string path = shard_table_path(shard, table); !path.empty()) inputs.push_back({role, path});
    }
  }
  const std::string clash = output_overwriting_input(outputs, inputs);
  return clash.empty() ? clash : clash + "; expected a new name for the merged table";
}

}  // namespace

// The steps run from cheap to costly and leave writing to the end: parse, compare the output names
// with each other, load the shards, compare the outputs with the shards' files, put the shards in
// order, verify the tables, then merge. Moving a merge ahead of a check would start output for a
// request that may still be refused.
int merge_main(int argc, char** argv) {
  CLI::App app{
      "hapdis-scan merge: the tables of a scan run as shards (hapdis-scan INPUT --shard K/N -o\n"
      "SHARD), byte for byte those of the run without --shard. Refuses shards that are\n"
      "missing, given twice, not completed, or made from another input or with other options,\n"
      "and tables cut or changed after their shard's run (their manifests hold their checksums).",
      "hapdis-scan merge"};
  std::string output;
  std::string alleles;
  std::string loci;       // -l: the loci table
  std::string genotypes;  // --hwe-genotypes: the genotype table
  std::vector<std::string> shards;
  app.add_option("-o,--output", output, "the merged pairs table")->required();
  app.add_option("-a,--alleles", alleles, "also merge the shards' allele-pairs tables into this file");
  app.add_option("-l,--loci-table", loci, "also merge the shards' loci tables (--loci-table) into this file");
  app.add_option("--hwe-genotypes", genotypes, "also merge the shards' genotype tables (--hwe-genotypes) into this file");
  app.add_option("SHARD", shards, "the pairs tables of the shards (their manifests lie beside them)")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return answer_parse_error(app, error, "hapdis-scan: merge");
  }
  return run_command("hapdis-scan: merge", [&] {
    // An option that was not given keeps an empty name here; the option names serve as roles in
    // the messages.
    const std::vector<NamedFile> outputs = {{"-o", output}, {"-a", alleles}, {"-l", loci}, {"--hwe-genotypes", genotypes}};
    // Each output is compared with those before it, so every pair is met once: four outputs give 1
    // + 2 + 3 = 6 comparisons. Empty names are skipped, or two absent options would count as the
    // same file.
    for (std::size_t b = 1; b < outputs.size(); ++b) {
      for (std::size_t a = 0; a < b; ++a) {
        if (outputs[a].name.empty() || outputs[b].name.empty() || !same_destination(outputs[a].name, outputs[b].name))
          continue;
        throw UsageError("hapdis-scan: merge: " + outputs[a].role + " and " + outputs[b].role + " both name " +
                         (outputs[a].name == "-" ? std::string("standard output") : outputs[a].name) +
                         "; expected two different files");
      }
    }
    std::vector<ShardInput> inputs;
    inputs.reserve(shards.size());
    for (const std::string& shard : shards) inputs.push_back(load_shard(shard));
    // This needs the loaded shards, whose manifests and tables it lists, and has to come before
    // check_shards, which is handed the vector by move.
    if (const std::string clash = output_among_inputs(outputs, inputs); !clash.empty()) {
      throw UsageError("hapdis-scan: merge: " + clash);
    }
    // From here on the code uses the ordered list; inputs has been moved from and must not be read
    // again.
    const std::vector<ShardInput> ordered = check_shards(std::move(inputs), !alleles.empty());
    // Every table is the one its shard wrote before a byte is written.
    check_loci_tables(ordered, !loci.empty(), !genotypes.empty());
    verify_shard_tables(ordered, !alleles.empty(), !loci.empty(), !genotypes.empty());
    // Both tables take their names at the end, together: a merge that fails
    // or is killed part-way leaves neither.
    std::optional<RowSelection> selection = row_selection(ordered.front().manifest);
    // Null when the manifest yields no selection. The pairs and alleles merges share this one
    // object, while the loci and genotype merges run without it.
    RowSelection* selected = selection ? &*selection : nullptr;
    TableWriter pairs_table =
        merge_table(ordered, ShardTable::PAIRS, output, all_rows_passes(ordered.front().manifest), selected);
    std::optional<TableWriter> alleles_table;
    // The writer is kept in an optional outside the if, so that it is still open when all the
    // tables are closed together below.
    if (!alleles.empty()) alleles_table.emplace(merge_table(ordered, ShardTable::ALLELES, alleles, {}, selected));
    std::optional<TableWriter> loci_table, genotype_table;
    if (!loci.empty()) loci_table.emplace(merge_table(ordered, ShardTable::LOCI, loci));
    if (!genotypes.empty()) genotype_table.emplace(merge_table(ordered, ShardTable::GENOTYPES, genotypes));
    close_together({&pairs_table, alleles_table ? &*alleles_table : nullptr, loci_table ? &*loci_table : nullptr,
                    genotype_table ? &*genotype_table : nullptr});
    // Printed after the tables are closed, so a failed merge announces no counts, and on stderr,
    // so that a table sent to standard output stays free of it.
    if (selection) {
      std::fprintf(stderr, "hapdis-scan: merge: %zu of %zu pairs written (r2 >= %s)\n", selection->kept(),
                   selection->seen(), shortest_double(selection->min_r2()).c_str());
    }
    return 0;
  });
}

}  // namespace hapdis
