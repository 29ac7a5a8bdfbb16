// The merge of a scan's shards: the check that their manifests make one whole
// run (one input, one program, the same options, each shard K of 1..N once
// and completed) and that each table is the one its shard wrote (its size and
// checksum), then the tables of the whole run, the shards' rows copied as
// they wrote them in the order of K, which is the run's order of pairs.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/table_writer.h"
#include "run/manifest.h"


namespace hapdis {

// A shard given to the merge.
struct ShardInput {
  std::string pairs_table;    // its pairs table, as named on the command line
  std::string manifest_file;  // the manifest beside it
  ShardManifest manifest;
};

// The shard of a pairs table named on the command line (a manifest's name is
// taken for its table's); throws InputError when the manifest cannot be read.
ShardInput load_shard(const std::string& name);

// The shards in the order of K, after checking that they make one whole run;
// throws InputError naming the shards that are missing, given twice,
// incomplete or from another run. need_alleles: every shard must have written
// an alleles table.
std::vector<ShardInput> check_shards(std::vector<ShardInput> shards, bool need_alleles);

enum class ShardTable { PAIRS, ALLELES, LOCI, GENOTYPES };

// Checks that every one of the ordered shards wrote the loci table (loci)
// and the genotype table (genotypes) asked of the merge, and that their loci
// make the run's list, each locus in one shard, in order; throws InputError
// naming the shard that did not.
void check_loci_tables(const std::vector<ShardInput>& shards, bool loci, bool genotypes);

// The name of a shard's table as it is opened.
std::string shard_table_path(const ShardInput& shard, ShardTable table);

// Checks that every table of the checked shards (their alleles tables too
// when alleles, and so on) has the size and CRC-32 its manifest records,
// before anything is written; throws InputError naming the table and what
// differs.
void verify_shard_tables(const std::vector<ShardInput>& shards, bool alleles, bool loci = false,
                         bool genotypes = false);

// The first and last pair of a pairs table as its rows name them (the
// shard's manifest records them), or std::nullopt for a table without rows;
// table_format is "tsv" or "jsonl". Throws InputError when it cannot be read.
std::optional<std::pair<PairKey, PairKey>> pairs_table_range(const std::string& path,
                                                             const std::string& table_format);

// A pass over every row of the merged pairs table, for a column that depends
// on all pairs of the run at once (such as q-values of the pairs' p-values):
// observe() sees each row as the shards wrote it, in the run's order, before
// any is written; rewrite() then gives each row as it goes into the merged
// table. The unsharded run must fill such a column the same way.
class AllRowsPass {
 public:
  virtual ~AllRowsPass() = default;
  virtual void observe(std::string_view header, std::string_view row) = 0;
  virtual std::string rewrite(std::string_view header, std::string_view row) = 0;
};

// The passes that a run with these options needs over all its pairs rows;
// none yet: every column of a shard's rows is final as written.
std::vector<std::unique_ptr<AllRowsPass>> all_rows_passes(const ShardManifest& manifest);

// The rows that the merged tables of a run with --min-r2 hold: a pairs row
// whose r2 reaches the threshold, and the allele rows of those pairs. The
// shards wrote every row, so that the q-values are over all of them.
class RowSelection {
 public:
  explicit RowSelection(double min_r2) : min_r2_(min_r2) {}
  // Whether a pairs row is kept; pairs rows come first, in the run's order.
  bool keeps_pair(std::string_view header, std::string_view row);
  bool keeps_allele_row(std::string_view header, std::string_view row) const;
  double min_r2() const { return min_r2_; }
  std::size_t kept() const { return kept_.size(); }
  std::size_t seen() const { return seen_; }

 private:
  double min_r2_;
  std::set<PairKey> kept_;
  std::size_t seen_ = 0;
};

// The selection of a run made with --min-r2, from its manifest's options;
// nothing for a run without one.
std::optional<RowSelection> row_selection(const ShardManifest& manifest);

// Writes the merged table of the checked shards to out (compressed when its
// name ends in .gz), finished but not yet under its name: the caller commits
// the tables of the merge together (close_together). Throws InputError when a
// shard's table cannot be read, has other columns than the first or not the
// rows its manifest counts, and WriteError when out cannot be written. A
// table whose last line has no newline, or whose first or last pair is not
// its manifest's, is refused too. passes apply to the pairs table; a
// selection writes only the rows it keeps (the pairs table first).
TableWriter merge_table(const std::vector<ShardInput>& shards, ShardTable table, const std::string& out,
                        const std::vector<std::unique_ptr<AllRowsPass>>& passes = {},
                        RowSelection* selection = nullptr);

}  // namespace hapdis
