// The manifest a shard writes beside its pairs table (PAIRS.manifest.json):
// what it was made from (the input's checksum, the program, the options that
// change the tables), which shard it is and which pairs it holds, each table's
// size and checksum, and whether its run completed. The merge reads the
// manifests to check that the shards make one whole run, and that each table
// is the one its shard wrote, before it joins their tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hapdis {

// A run of a VCF read a window at a time: its shards are runs of consecutive
// first sites (of the sites the filters keep), each with all its windows' pairs.
struct ShardSiteRange {
  std::uint64_t sites_in_run = 0;  // the sites of the run, every one a first site
  std::uint64_t first_site = 0;    // this shard's first sites are [first_site, first_site + sites), from 0
  std::uint64_t sites = 0;
};

// A table as its shard wrote it: the file's bytes (compressed ones for .gz).
struct TableChecksum {
  std::uint64_t bytes = 0;  // the file's size
  std::uint32_t crc32 = 0;  // zlib's CRC-32 of its bytes
  bool operator==(const TableChecksum&) const = default;
};

// A pair as a table row names it: locus1, locus2 and group, as TSV cells
// (the group NA in a run without groups).
using PairKey = std::vector<std::string>;

// The tables of single loci a shard wrote (--loci-table, --hwe-genotypes):
// the rows of its own loci, a run of consecutive loci of the run's list.
struct ShardLociTables {
  std::uint64_t loci_in_run = 0;   // the loci of the whole run's loci tables
  std::uint64_t first_locus = 0;   // this shard's loci are [first_locus, first_locus + loci), from 0
  std::uint64_t loci = 0;
  std::string loci_table;          // relative to the manifest's folder; empty when none was written
  std::uint64_t loci_rows = 0;
  std::optional<TableChecksum> loci_table_checksum;  // once completed, when written
  std::string genotype_table;      // the same for the genotype table
  std::uint64_t genotype_rows = 0;
  std::optional<TableChecksum> genotype_table_checksum;
};

struct ShardManifest {
  std::string program;                 // "hapdis-scan VERSION"
  std::string input;                   // the input's name as given, for messages
  std::string input_md5;               // MD5 of the input file's bytes, 32 hex digits
  std::uint64_t input_bytes = 0;       // size of the input file
  // The options that change what the tables hold, in the order of --help:
  // name as on the command line, value as given (or its default when not
  // given; std::nullopt when that default has no value to show).
  std::vector<std::pair<std::string, std::optional<std::string>>> options;
  std::string table_format;            // "tsv" or "jsonl"
  std::optional<std::int64_t> window_bases;   // the window's bound in bases (--window-kb), if any
  std::optional<std::uint64_t> window_sites;  // its bound in sites (--window-sites), if any
  std::optional<ShardSiteRange> site_range;   // the shard's first sites, when the file was read a window at a time
  std::size_t shard = 1;               // K, from 1
  std::size_t shards = 1;              // N
  std::size_t pairs_in_run = 0;        // rows of the whole run's pairs table
  std::size_t first_pair = 0;          // this shard's rows are [first_pair, first_pair + pairs) of the run's
  std::size_t pairs = 0;
  std::string pairs_table;             // file names relative to the manifest's folder
  std::optional<TableChecksum> pairs_table_checksum;  // once completed
  std::optional<PairKey> first_pair_key;  // the pairs table's first row, once completed (none without pairs)
  std::optional<PairKey> last_pair_key;   // its last row
  std::string alleles_table;           // empty when the shard wrote none
  std::size_t allele_rows = 0;         // rows of the alleles table (when written)
  std::optional<TableChecksum> alleles_table_checksum;  // once completed, when written
  std::optional<ShardLociTables> loci_tables;  // when the shard wrote either loci table
  bool completed = false;              // every table was written in full
};

// The name of the manifest of a pairs table.
std::string manifest_path(const std::string& pairs_table);

// The manifest as JSON text, one field a line.
std::string manifest_json(const ShardManifest& manifest);

// Reads a manifest's text; throws InputError naming `name` and what is wrong.
ShardManifest parse_manifest(const std::string& text, const std::string& name);

// Reads a manifest file; throws InputError when it cannot be read or parsed.
ShardManifest read_manifest(const std::string& path);

// Writes a manifest file, whole or not at all (under a temporary name that
// takes its place when complete); throws WriteError.
void write_manifest(const std::string& path, const ShardManifest& manifest);

// The MD5 checksum (32 hex digits) and size of a file's bytes; throws
// InputError when it cannot be read.
std::pair<std::string, std::uint64_t> file_md5(const std::string& path);

// The size and CRC-32 of a file's bytes; throws InputError when it cannot be read.
TableChecksum file_checksum(const std::string& path);

// A CRC-32 as the manifest writes it: 8 lowercase hex digits.
std::string crc32_hex(std::uint32_t crc);

}  // namespace hapdis
