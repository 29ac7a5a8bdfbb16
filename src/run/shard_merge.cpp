// Checks on the shards' manifests, and the tables joined by copying rows.
#include "run/shard_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "model/input_error.h"
#include "model/message.h"
#include "output/qvalue_pass.h"
#include "output/scan_tables.h"
#include "output/table_reader.h"
#include "output/table_writer.h"

namespace hapdis {

namespace {

// Joins the tables of a split run back into the tables of the whole run. Each shard is loaded
// through its manifest; check_shards then compares the manifests and returns the shards in the
// order of K, which the later steps rely on when they take the first shard's format and counts as
// the run's. Tables are read through for_each_row, and merge_table goes over the pairs table twice
// when there are passes over all rows: once to observe, once to rewrite and copy. A RowSelection
// carries state from one table to the next, so the pairs table must be merged before the alleles
// table. A check that fails throws InputError.
constexpr std::string_view MANIFEST_SUFFIX = ".manifest.json";

// Shards that cannot be merged: most often well-formed ones that contradict
// each other or their manifests.
[[noreturn]] void refuse(const std::string& message, ErrorKind kind = ErrorKind::INCONSISTENT_INPUT) {
  throw InputError(kind, "hapdis-scan: merge: " + message);
}

// The same about one file, named as every reader names it.
[[noreturn]] void refuse_at(const InputPlace& place, const std::string& what,
                            ErrorKind kind = ErrorKind::INCONSISTENT_INPUT) {
  // Works on a copy of the place, so the caller's keeps its own program name while the message
  // opens with the merge.
  InputPlace in_merge = place;
  in_merge.program = "hapdis-scan: merge";
  throw InputError(kind, message_at(in_merge) + what);
}

std::string shard_name(const ShardManifest& m) {
  return std::to_string(m.shard) + "/" + std::to_string(m.shards);
}

// Tells three states apart: an option not given, one given an empty value (shown as \"\") and one
// the manifest does not list. options_difference compares these texts, so each state needs wording
// of its own.
std::string options_text(const std::vector<std::pair<std::string, std::optional<std::string>>>& options,
                         const std::string& name) {
  for (const auto& [option, value] : options) {
    if (option != name) continue;
    if (!value) return name + " not given";
    return option + " " + (value->empty() ? "\"\"" : *value);
  }
  return "no option " + name;
}

// The first option in which two shards differ, named with both values.
std::string options_difference(const ShardInput& a, const ShardInput& b) {
  // Takes the names of a in their order, then those that b alone lists, so that an option known to
  // just one of the shards is compared too.
  std::vector<std::string> names;
  for (const auto& option : a.manifest.options) names.push_back(option.first);
  for (const auto& option : b.manifest.options) {
    if (std::find(names.begin(), names.end(), option.first) == names.end()) names.push_back(option.first);
  }
  for (const std::string& name : names) {
    const std::string in_a = options_text(a.manifest.options, name);
    const std::string in_b = options_text(b.manifest.options, name);
    if (in_a != in_b) {
      return in_a + " in " + a.pairs_table + ", " + in_b + " in " + b.pairs_table;
    }
  }
  // Reached when the lists are unequal although every name gives the same text in both, as when
  // the same options stand in another order.
  return "the options are listed in another order";
}

// The two limits are independent and may both be set: 50000 bases with 200 sites gives "50000
// bases and 200 sites".
std::string window_text(const ShardManifest& m) {
  if (!m.window_bases && !m.window_sites) return "no window";
  std::string text;
  if (m.window_bases) text = std::to_string(*m.window_bases) + " bases";
  if (m.window_sites) text += (text.empty() ? "" : " and ") + std::to_string(*m.window_sites) + " sites";
  return text;
}

std::string range_kind(const ShardManifest& m) {
  return m.site_range ? "a run of first sites read a window at a time" : "a run of the pairs of the whole data set";
}

// How `shard` differs from `first` in what it was made from, or nothing.
std::optional<std::string> run_difference(const ShardInput& first, const ShardInput& shard) {
  // The first difference found is the one reported, so causes come before their effects: shards of
  // different inputs would often differ in their number of pairs too, and a message about pairs
  // would hide why. check_shards compares every shard with the first, which is enough to make them
  // all agree with one another.
  const ShardManifest& a = first.manifest;
  const ShardManifest& b = shard.manifest;
  const std::string both = first.pairs_table + " and " + shard.pairs_table;
  if (a.input_md5 != b.input_md5 || a.input_bytes != b.input_bytes) {
    return both + " were made from different inputs: " + a.input + " (" +
           std::to_string(a.input_bytes) + " bytes, MD5 " + a.input_md5 + ") and " + b.input +
           " (" + std::to_string(b.input_bytes) + " bytes, MD5 " + b.input_md5 + ")";
  }
  if (a.program != b.program) {
    return both + " were made by different programs: " + a.program + " and " + b.program;
  }
  if (a.options != b.options) {
    return both + " were made with different options: " + options_difference(first, shard);
  }
  if (a.table_format != b.table_format) {
    return both + " are tables of different formats: " + a.table_format + " and " + b.table_format;
  }
  if (a.shards != b.shards) {
    return both + " are shards of different splits: " + shard_name(a) + " and " + shard_name(b);
  }
  if (a.window_bases != b.window_bases || a.window_sites != b.window_sites) {
    return both + " are shards of runs with different windows: " + window_text(a) + " and " + window_text(b);
  }
  if (a.site_range.has_value() != b.site_range.has_value()) {
    return both + " are shards of different kinds: " + range_kind(a) + " and " + range_kind(b);
  }
  // The range of b can be read here because the test above has already returned when just one of
  // the two shards has a range.
  if (a.site_range && a.site_range->sites_in_run != b.site_range->sites_in_run) {
    return both + " are shards of runs of different sizes: " + std::to_string(a.site_range->sites_in_run) +
           " and " + std::to_string(b.site_range->sites_in_run) + " sites";
  }
  if (a.pairs_in_run != b.pairs_in_run) {
    return both + " are shards of runs of different sizes: " + std::to_string(a.pairs_in_run) +
           " and " + std::to_string(b.pairs_in_run) + " pairs";
  }
  return std::nullopt;
}

std::string join_numbers(const std::vector<std::size_t>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Up to 11 numbers are written out, since an ellipsis in place of a single number would save
    // nothing. From 12 on, the first 10 are followed by the total: 12 numbers end in "10, ... (12
    // in all)" when they are 1 to 12.
    if (i == 10 && numbers.size() > 11) return text + ", ... (" + std::to_string(numbers.size()) + " in all)";
    text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  }
  return text;
}

// Only "jsonl" means JSON Lines; any other text in the manifest is read as a tab-separated table.
TableFormat format_of(const ShardManifest& m) { return m.table_format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV; }

// A shard's table, read exactly as its shard wrote it.
TableReader open_table(const std::string& path, TableFormat format) {
  return TableReader(path, "hapdis-scan: merge: ", format, TableReader::Source::WRITTEN);
}

// The pair a pairs table's row names: its locus1, locus2 and group cells.
PairKey row_pair_key(const TableRow& cells) {
  // A cell that the row does not have becomes "?", so the key has three parts in a fixed order
  // whatever the table. RowSelection depends on this: a row of the pairs table and the rows of the
  // same pair in the alleles table must give equal keys.
  PairKey key;
  for (const char* name : {"locus1", "locus2", "group"}) {
    const std::size_t c = cells.column(name);
    key.push_back(c < cells.values.size() ? cells.text(c) : std::string("?"));
  }
  return key;
}

// A pair as messages name it.
std::string pair_text(const PairKey& key) {
  // A group of NA is left out of the text: rs1, rs2 and NA read "rs1, rs2", while a group named A
  // gives "rs1, rs2 in group A".
  return key.size() != 3 ? "?" : key[0] + ", " + key[1] + (key[2] == "NA" ? "" : " in group " + key[2]);
}

// Whether a pair read from a table is the one a manifest names: the
// manifest's JSON holds its names as UTF-8, with U+FFFD for bytes that are not.
bool same_pair(const PairKey& table, const PairKey& manifest) {
  const auto as_json = [](const PairKey& key) {
    // The replace handler matters: by default dump throws on bytes that are not UTF-8. Both keys
    // go through the same conversion, so a locus name with such bytes in the table equals the
    // replaced form the manifest holds.
    return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return as_json(table) == as_json(manifest);
}

// The first row of a pairs table, if it can be read.
std::optional<PairKey> first_row_pair(const ShardInput& shard) {
  // The pair only adds a hint to a message about a failed checksum. A table too damaged to read
  // therefore gives no pair, rather than an error that would take the place of that message.
  try {
    TableReader table = open_table(shard.pairs_table, format_of(shard.manifest));
    if (!table.read_header() || !table.next()) return std::nullopt;
    return row_pair_key(table.row());
  } catch (const InputError&) {
    return std::nullopt;
  }
}

// Calls row(header, line) on every row of the shards' tables in the order of
// the shards, after checking each table's header and number of rows (and of a
// pairs table, its first and last pair). The header is that of the first
// shard (empty for JSON Lines).
template <typename RowFunction>
void for_each_row(const std::vector<ShardInput>& shards, ShardTable table, RowFunction row,
                  std::string& header) {
  // One format serves for every table, since check_shards refuses shards whose table formats
  // differ.
  const TableFormat format = format_of(shards.front().manifest);
  header.clear();
  for (std::size_t s = 0; s < shards.size(); ++s) {
    const std::string path = shard_table_path(shards[s], table);
    TableReader rows_in = open_table(path, format);
    if (!rows_in.read_header()) refuse(path + ": the table is empty, without its header line");
    if (s == 0) {
      header = rows_in.header();
    } else if (rows_in.header() != header) {
      refuse(path + " has other columns than " + shard_table_path(shards.front(), table));
    }
    const ShardManifest& m = shards[s].manifest;
    // Only a pairs table whose manifest names its first pair is compared by pair. The last pair is
    // read under the same condition, so a manifest that gives the first must give the last as
    // well.
    const bool keyed = table == ShardTable::PAIRS && m.first_pair_key.has_value();
    std::size_t rows = 0;
    std::optional<PairKey> first;
    std::string last;
    while (rows_in.next()) {
      if (keyed && rows == 0) first = row_pair_key(rows_in.row());
      // Only the text of the latest row is kept, to be split once after the loop; splitting every
      // row just to know the last pair would cost far more on a long table.
      if (keyed) last.assign(rows_in.line());
      // Rows are handed on before their number is known to be right. A wrong count is thrown after
      // the table's last row, when merge_table may already have written rows to its output.
      row(header, rows_in.line());
      ++rows;
    }
    // The counts of the loci and genotype tables are read without testing that the manifest has
    // them, so check_loci_tables must have accepted the shards before those tables are merged.
    const std::uint64_t expected = table == ShardTable::PAIRS     ? m.pairs
                                   : table == ShardTable::ALLELES ? m.allele_rows
                                   : table == ShardTable::LOCI    ? m.loci_tables->loci_rows
                                                                  : m.loci_tables->genotype_rows;
    if (rows != expected) {
      refuse(path + " holds " + std::to_string(rows) + " rows where its manifest " +
             shards[s].manifest_file + " counts " + std::to_string(expected) +
             ": it is not the table that shard wrote");
    }
    if (keyed && rows > 0) {
      const PairKey final_pair = row_pair_key(split_table_row(format, header, last));
      if (!same_pair(*first, *m.first_pair_key) || !same_pair(final_pair, *m.last_pair_key)) {
        refuse(path + " holds the pairs from " + pair_text(*first) + " to " + pair_text(final_pair) +
               " where its manifest " + shards[s].manifest_file + " says from " + pair_text(*m.first_pair_key) +
               " to " + pair_text(*m.last_pair_key) + ": it is not the table that shard wrote");
      }
    }
  }
}

}  // namespace

// The pairs table keeps the path the user gave, while the others are looked up by their manifest
// name in the manifest's folder, so a shard's files can be moved together. For a manifest in out/
// that names s1.alleles.tsv the result is out/s1.alleles.tsv. An empty result means that the shard
// has no such table.
std::string shard_table_path(const ShardInput& shard, ShardTable table) {
  if (table == ShardTable::PAIRS) return shard.pairs_table;
  const std::filesystem::path folder = std::filesystem::path(shard.manifest_file).parent_path();
  const std::optional<ShardLociTables>& loci = shard.manifest.loci_tables;
  // One branch makes a temporary string, so the whole expression yields a temporary, which the
  // reference keeps alive until the function returns.
  const std::string& name = table == ShardTable::ALLELES ? shard.manifest.alleles_table
                            : !loci                      ? std::string()
                            : table == ShardTable::LOCI  ? loci->loci_table
                                                         : loci->genotype_table;
  return name.empty() ? std::string() : (folder / name).string();
}

void check_loci_tables(const std::vector<ShardInput>& shards, bool loci, bool genotypes) {
  // Must come first: shards written without these tables may have no loci_tables at all, and the
  // code below reads them once either table is asked for.
  if (!loci && !genotypes) return;
  std::uint64_t next_locus = 0;
  for (const ShardInput& shard : shards) {
    const std::optional<ShardLociTables>& tables = shard.manifest.loci_tables;
    if (loci && (!tables || tables->loci_table.empty())) {
      refuse(shard.pairs_table + " is a shard written without a loci table (--loci-table), "
             "so there is no loci table to merge");
    }
    if (genotypes && (!tables || tables->genotype_table.empty())) {
      refuse(shard.pairs_table + " is a shard written without a genotype table (--hwe-genotypes), "
             "so there is no genotype table to merge");
    }
    if (tables->loci_in_run != shards.front().manifest.loci_tables->loci_in_run) {
      refuse(shards.front().pairs_table + " and " + shard.pairs_table +
             " are shards of runs of different sizes: " +
             std::to_string(shards.front().manifest.loci_tables->loci_in_run) + " and " +
             std::to_string(tables->loci_in_run) + " loci");
    }
    // Shards must arrive in the order of K, as check_shards returns them, and tile the run's loci
    // without gap or overlap. A run of 10 loci in 3 shards starts them at 0, 3 and 6, and the last
    // one ends at 10.
    if (tables->first_locus != next_locus) {
      refuse(shard.pairs_table + " holds the loci from " + std::to_string(tables->first_locus) +
             " of the run, where the shards before it end at " + std::to_string(next_locus));
    }
    next_locus += tables->loci;
  }
  const std::uint64_t in_run = shards.front().manifest.loci_tables->loci_in_run;
  if (next_locus != in_run) {
    refuse("the shards hold " + std::to_string(next_locus) + " loci of a run of " + std::to_string(in_run));
  }
}

ShardInput load_shard(const std::string& name) {
  ShardInput shard;
  // Either the table or its manifest may be named, so that a shell pattern matching one or the
  // other works. A name that is nothing but the suffix is taken as a table's name.
  if (name.size() > MANIFEST_SUFFIX.size() && name.ends_with(MANIFEST_SUFFIX)) {
    shard.pairs_table = name.substr(0, name.size() - MANIFEST_SUFFIX.size());
  } else {
    shard.pairs_table = name;
  }
  shard.manifest_file = manifest_path(shard.pairs_table);
  // With an error code, exists returns false instead of throwing, so a folder that cannot be
  // searched is reported like a manifest that is not there.
  std::error_code error;
  if (!std::filesystem::exists(shard.manifest_file, error)) {
    refuse(shard.pairs_table + " has no manifest beside it (" + shard.manifest_file +
               "): it is not a shard of hapdis-scan --shard, or its run has not started",
           ErrorKind::MALFORMED_INPUT);
  }
  shard.manifest = read_manifest(shard.manifest_file);
  return shard;
}

std::vector<ShardInput> check_shards(std::vector<ShardInput> shards, bool need_alleles) {
  if (shards.empty()) refuse("no shards given");
  for (const ShardInput& shard : shards) {
    // Tested before the comparison with the first shard, so that an unfinished run is reported as
    // such and not as a mismatch in its counts.
    if (!shard.manifest.completed) {
      refuse(shard.pairs_table + " is shard " + shard_name(shard.manifest) +
             " of a run that did not complete (its tables were not all written in full); run "
             "that shard again");
    }
    if (const auto difference = run_difference(shards.front(), shard)) refuse(*difference);
    if (need_alleles && shard.manifest.alleles_table.empty()) {
      refuse(shard.pairs_table + " is a shard written without an alleles table (--alleles), "
             "so there is no alleles table to merge");
    }
  }
  const std::size_t n = shards.front().manifest.shards;
  // Slot 0 stays unused so that K is the index. The pointers lead into shards, which therefore
  // must not be changed or reordered before the copies into ordered are made.
  std::vector<const ShardInput*> by_k(n + 1, nullptr);
  for (const ShardInput& shard : shards) {
    // A reference to the slot itself, so that setting seen below records the shard in by_k.
    const ShardInput*& seen = by_k[shard.manifest.shard];
    if (seen != nullptr) {
      refuse("shard " + shard_name(shard.manifest) + " is given twice: " + seen->pairs_table +
             " and " + shard.pairs_table);
    }
    seen = &shard;
  }
  // Every absent shard is collected before refusing, so one message names them all: with 1, 2 and
  // 4 of 5 given, it says that shards 3, 5 of 5 are missing.
  std::vector<std::size_t> missing;
  for (std::size_t k = 1; k <= n; ++k) {
    if (by_k[k] == nullptr) missing.push_back(k);
  }
  if (!missing.empty()) {
    refuse(std::string(missing.size() == 1 ? "shard " : "shards ") + join_numbers(missing) +
           " of " + std::to_string(n) + (missing.size() == 1 ? " is" : " are") +
           " missing (given: " + std::to_string(shards.size()) + ")");
  }
  std::vector<ShardInput> ordered;
  ordered.reserve(n);
  // Each shard must start where the one before it ended. Shards of 4, 0 and 3 pairs start at 0, 4
  // and 4 and end at 7, which must be the run's number of pairs; an empty shard thus still has a
  // definite start.
  std::size_t next_pair = 0;
  std::uint64_t next_site = 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const ShardManifest& m = by_k[k]->manifest;
    if (m.site_range) {
      if (m.site_range->first_site != next_site) {
        refuse(by_k[k]->pairs_table + " holds the first sites from " + std::to_string(m.site_range->first_site) +
               " of the run, where the shards before it end at " + std::to_string(next_site));
      }
      next_site += m.site_range->sites;
    }
    if (m.first_pair != next_pair) {
      refuse(by_k[k]->pairs_table + " holds the pairs from " + std::to_string(m.first_pair) +
             " of the run, where the shards before it end at " + std::to_string(next_pair));
    }
    next_pair += m.pairs;
    ordered.push_back(*by_k[k]);
  }
  const std::optional<ShardSiteRange>& sites = shards.front().manifest.site_range;
  if (sites && next_site != sites->sites_in_run) {
    refuse("the shards hold " + std::to_string(next_site) + " first sites of a run of " +
           std::to_string(sites->sites_in_run));
  }
  if (next_pair != shards.front().manifest.pairs_in_run) {
    refuse("the shards hold " + std::to_string(next_pair) + " pairs of a run of " +
           std::to_string(shards.front().manifest.pairs_in_run));
  }
  return ordered;
}

namespace {

// A row as its shard wrote it: a JSON Lines table has no header line.
TableRow split_written_row(std::string_view header, std::string_view row) {
  // The header is enough to tell the format, because for_each_row passes an empty one for JSON
  // Lines and refuses a table without its header line.
  return split_table_row(header.empty() ? TableFormat::JSONL : TableFormat::TSV, header, row);
}


// The Benjamini-Hochberg q-values of the whole run: the shards leave their q
// columns NA (a shard's own pairs are not the run's), and the pass of a run
// without shards fills them over the rows of every shard.
class QValues : public AllRowsPass {
 public:
  void observe(std::string_view header, std::string_view row) override { pass_.observe(header, row); }
  std::string rewrite(std::string_view header, std::string_view row) override {
    // Rows are numbered across the shards, not within each, so rewrite must be called for every
    // row in the order in which observe saw them. A skipped row would shift the numbers of those
    // after it.
    return pass_.rewrite(header, row, next_row_++);
  }

 private:
  QValuePass pass_;
  std::size_t next_row_ = 0;
};

}  // namespace

std::optional<std::pair<PairKey, PairKey>> pairs_table_range(const std::string& path,
                                                             const std::string& table_format) {
  const TableFormat format = table_format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV;
  TableReader table = open_table(path, format);
  if (!table.read_header() || !table.next()) return std::nullopt;
  const PairKey first = row_pair_key(table.row());
  // Starts from the first row, so a table with a single row gives that pair as both first and
  // last.
  std::string last(table.line());
  while (table.next()) last.assign(table.line());
  return std::make_pair(first, row_pair_key(split_table_row(format, table.header(), last)));
}

void verify_shard_tables(const std::vector<ShardInput>& shards, bool alleles, bool loci, bool genotypes) {
  // An lvalue of the same type as the manifest's checksums, which lets the choice below bind a
  // reference without a copy. It is static, so the reference stays valid.
  static const std::optional<TableChecksum> none;
  for (const ShardInput& shard : shards) {
    const std::optional<ShardLociTables>& loci_tables = shard.manifest.loci_tables;
    for (const ShardTable table : {ShardTable::PAIRS, ShardTable::ALLELES, ShardTable::LOCI, ShardTable::GENOTYPES}) {
      const bool wanted = table == ShardTable::PAIRS     ? true
                          : table == ShardTable::ALLELES ? alleles
                          : table == ShardTable::LOCI    ? loci
                                                         : genotypes;
      const std::string path = shard_table_path(shard, table);
      // A table the shard does not name is passed over here; refusing shards without a wanted
      // table is left to check_shards and check_loci_tables.
      if (!wanted || path.empty()) continue;
      const std::optional<TableChecksum>& recorded =
          table == ShardTable::PAIRS     ? shard.manifest.pairs_table_checksum
          : table == ShardTable::ALLELES ? shard.manifest.alleles_table_checksum
          : table == ShardTable::LOCI    ? (loci_tables ? loci_tables->loci_table_checksum : none)
                                         : (loci_tables ? loci_tables->genotype_table_checksum : none);
      if (!recorded) {
        refuse_at({.file = path}, "its manifest " + shard.manifest_file + " gives no size and checksum of it",
                  ErrorKind::MALFORMED_INPUT);
      }
      const TableChecksum found = file_checksum(path);
      if (found == *recorded) continue;
      // A differing size is reported before the checksum, since it says more about what happened.
      // The CRC-32 values appear only when the sizes agree.
      std::string difference =
          found.bytes != recorded->bytes
              ? path + ": size " + std::to_string(found.bytes) + " bytes, its manifest " + shard.manifest_file +
                    " says " + std::to_string(recorded->bytes) + "; the table was cut or changed after its shard's run"
              : path + ": CRC-32 " + crc32_hex(found.crc32) + ", its manifest " + shard.manifest_file + " says " +
                    crc32_hex(recorded->crc32) + "; the table was changed after its shard's run";
      // A table put in place of another shard's: its first row says so.
      if (table == ShardTable::PAIRS && shard.manifest.first_pair_key) {
        const std::optional<PairKey> first = first_row_pair(shard);
        if (first && !same_pair(*first, *shard.manifest.first_pair_key)) {
          difference += " (its first pair is " + pair_text(*first) + ", its manifest's " +
                        pair_text(*shard.manifest.first_pair_key) + ": the table of another shard?)";
        }
      }
      refuse(difference);
    }
  }
}

// Passes hold state, such as the next row number of QValues, so each merge of a pairs table needs
// a fresh list.
std::vector<std::unique_ptr<AllRowsPass>> all_rows_passes(const ShardManifest&) {
  std::vector<std::unique_ptr<AllRowsPass>> passes;
  passes.push_back(std::make_unique<QValues>());
  return passes;
}

bool RowSelection::keeps_pair(std::string_view header, std::string_view row) {
  // Counts every row offered, those dropped below included.
  ++seen_;
  const TableRow cells = split_written_row(header, row);
  const std::size_t c = cells.column("r2");
  // Written as a negated comparison so that an r2 that is not a number is dropped, since NaN fails
  // every >= test. The limit itself is kept: with 0.2, a pair at 0.2 stays and one at 0.19 goes.
  if (c >= cells.values.size() || !(number_in(cells.values[c]) >= min_r2_)) return false;
  kept_.insert(row_pair_key(cells));
  return true;
}

// Answers from the pairs that keeps_pair has stored, so the whole pairs table must have gone
// through it first; before that, no row is kept.
bool RowSelection::keeps_allele_row(std::string_view header, std::string_view row) const {
  return kept_.count(row_pair_key(split_written_row(header, row))) > 0;
}

// Any shard's manifest will do, as check_shards requires equal options. Without a given value
// there is no selection, and merge_table then keeps every row.
std::optional<RowSelection> row_selection(const ShardManifest& manifest) {
  for (const auto& [option, value] : manifest.options) {
    if (option != "--min-r2" || !value) continue;
    const std::optional<double> min_r2 = min_r2_value(*value);
    if (!min_r2) refuse("the manifests give --min-r2 " + *value + ", which is not a number");
    return RowSelection(*min_r2);
  }
  return std::nullopt;
}

TableWriter merge_table(const std::vector<ShardInput>& shards, ShardTable table, const std::string& out,
                        const std::vector<std::unique_ptr<AllRowsPass>>& passes, RowSelection* selection) {
  const TableFormat format = format_of(shards.front().manifest);
  std::string header;
  const bool rewriting = table == ShardTable::PAIRS && !passes.empty();
  if (rewriting) {
    // A first reading of all the shards, because a q-value depends on the p-values of the whole
    // run: no row can be rewritten until the last has been observed.
    for_each_row(
        shards, table,
        [&](std::string_view columns, std::string_view row) {
          for (const auto& pass : passes) pass->observe(columns, row);
        },
        header);
  }
  // The header is known once the first shard's table is open: the writer
  // starts then, so that a shard that cannot be read leaves no output.
  std::optional<TableWriter> writer;
  // Called for every row, but only the first call opens the output. JSON Lines has no header, so
  // its writer gets no column names.
  auto start = [&](std::string_view columns) {
    if (!writer) {
      const std::vector<std::string_view> names =
          format == TableFormat::TSV ? split_tabs(columns) : std::vector<std::string_view>{};
      writer.emplace(out, format, std::vector<std::string>(names.begin(), names.end()));
    }
  };
  for_each_row(
      shards, table,
      [&](std::string_view columns, std::string_view row) {
        start(columns);
        std::string line(row);
        if (rewriting) {
          // Runs before the selection, even for rows that will be dropped: the q-values cover
          // every pair of the run, and the passes count rows as they rewrite them. Each pass works
          // on the line the previous one returned.
          for (const auto& pass : passes) line = pass->rewrite(columns, line);
        }
        if (selection != nullptr) {
          // The selection looks at the row as its shard wrote it, not at the rewritten line.
          const bool kept = table == ShardTable::PAIRS ? selection->keeps_pair(columns, row)
                                                       : selection->keeps_allele_row(columns, row);
          if (!kept) return;
        }
        writer->write_lines(line);
        writer->write_lines("\n");
      },
      header);
  // When no shard has a row, the callback was not called; this still opens the output, so that the
  // result is a table with just its header, or an empty one for JSON Lines.
  start(header);
  writer->finish();
  // The writer lives inside the optional, so it is not moved implicitly on return, and the move
  // has to be spelled out.
  return std::move(*writer);
}

}  // namespace hapdis
