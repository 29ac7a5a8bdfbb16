// VCF, bgzipped VCF and BCF input of hapdis-scan, read with htslib: each
// record becomes one locus with all its alleles (REF and every ALT) kept whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/dataset.h"

namespace hapdis {

// How the alleles of a record are named (--allele-names seq|index|length).
enum class AlleleNaming {
  SEQUENCE,  // the allele as written in REF or ALT (ACACAC, T, <DEL>)
  INDEX,     // its number in the record: 0 for REF, 1, 2, ... for the ALTs
  LENGTH,    // its length in bases (STR repeat lengths); alleles of one length become one
};

// Whether the GT calls of a site are taken as haplotypes (--phased auto|yes|no).
enum class Phasing {
  AUTO,  // a site is phased when every call with both alleles is phased ('|')
  YES,   // every site is phased; an unphased heterozygous call is an input error
  NO,    // no site is phased, whatever its calls say
};

struct VcfOptions {
  AlleleNaming naming = AlleleNaming::SEQUENCE;  // --allele-names
  Phasing phasing = Phasing::AUTO;               // --phased
  std::string regions;       // --regions chr:from-to[,...] (1-based, inclusive); needs an index; empty: whole file
  std::string samples_file;  // --samples FILE: one sample name a line; empty: all samples
  int min_alleles = 2;       // --min-alleles: skip sites with fewer alleles observed in the calls of both alleles kept (1: none skipped)
  double maf = 0;            // --maf: skip sites whose minor allele frequency in those calls is below this
  double max_missing = 1.0;  // --max-missing: skip sites whose share of individuals not fully typed exceeds this
  bool require_sorted = true;  // throw when a record goes backwards on its chromosome, or a chromosome comes back
  bool bit_planes = true;      // prepare a two-allele site's bit planes as it is read; false leaves them to compact_alleles
  // VCF text: read GT straight from the sample columns of a line whose
  // FORMAT values are all plain (false: every line through htslib's parser,
  // which reads the same loci and gives the same messages, only slower).
  bool direct_gt = true;
  // Names of loci asked for (--loci, --pairs): those that a filter leaves
  // out are kept with why, so that such a locus is named as left out rather
  // than as absent.
  std::unordered_set<std::string> noted_names;
};

// What the reader has seen so far, for the summary of a run.
struct VcfCounts {
  std::uint64_t sites_read = 0;            // records read (inside --regions when given)
  std::uint64_t sites_kept = 0;            // records returned as loci
  std::uint64_t skipped_min_alleles = 0;   // records with fewer alleles observed than min_alleles
  std::uint64_t skipped_maf = 0;           // records with a minor allele frequency below maf
  std::uint64_t skipped_max_missing = 0;   // records with too many individuals not fully typed
  std::uint64_t phased_sites = 0;          // kept sites read as phased
  std::uint64_t half_missing_calls = 0;    // two-allele calls with one allele '.' (such as 1/.), kept sites only
  std::uint64_t haploid_calls = 0;         // one-allele calls (such as 1) left out as missing, kept sites only
  std::uint64_t polyploid_calls = 0;       // calls of more than two alleles left out as missing, kept sites only
  std::string first_haploid;               // where the first of them is: FILE line N (CHROM:POS), sample S
  std::string first_polyploid;             // the same for the first call of more than two alleles
  std::uint64_t merged_alleles = 0;        // alleles that LENGTH naming merged into another of equal length, kept sites only
  std::uint64_t sites_with_merges = 0;     // kept sites where LENGTH naming merged alleles
  std::uint64_t direct_gt_lines = 0;       // VCF text lines whose GT was read without htslib's parser (direct_gt)
};

// Whether the file's content (not its name) is VCF, bgzipped VCF or BCF. False
// for a file that cannot be opened.
bool is_vcf_file(const std::string& path);

// Streams the sites of a VCF or BCF one at a time: only the current record is
// held, so memory does not grow with the file. Errors are InputError with a
// message naming the file, the line (VCF text) or record (BCF), the
// chromosome and position, and what was expected.
//
// A site is one record; its locus is named by the ID or CHROM:POS when the ID
// is '.'. Its alleles are REF and every ALT named as options.naming says,
// sorted in natural order. Genotypes come from GT: a '.' allele is missing; a
// haploid call and a call of more than two alleles are missing as a whole
// (and counted); a call with one allele '.' keeps the other. Under
// Phasing::AUTO, LocusData.phased is true when the site has at least one call
// with both alleles present and every such call is phased ('|'); alleles[2i]
// is the allele left of the '|' (of the '/' too: the order of the file). Individuals are the samples in the
// file's order (those named in options.samples_file when given).
//
// With options.regions, records whose POS lies in one of the regions are read
// through the index (.tbi or .csi beside the file), the regions in the
// index's order of chromosomes and by position, overlapping ones merged, so
// that no record is read twice.
class VcfReader {
 public:
  // Opens the file, reads its header and checks options; throws InputError
  // for a file that is not VCF or BCF, a header without samples or without a
  // GT FORMAT field, a sample name that is not printable UTF-8 (name_fault),
  // an unknown sample, a missing index, a bad region, and
  // std::invalid_argument for a max_missing or maf outside [0, 1].
  VcfReader(const std::string& path, const VcfOptions& options);
  ~VcfReader();
  VcfReader(const VcfReader&) = delete;
  VcfReader& operator=(const VcfReader&) = delete;

  // The names of the individuals, in the order of the alleles of each locus.
  const std::vector<std::string>& samples() const;

  // Fills site with the next record that passes the filters and returns
  // true, or returns false at the end of the input. Throws InputError for a
  // malformed record, a CHROM, ID, REF or ALT that is not printable UTF-8, a
  // record without GT, an allele index beyond the
  // record's alleles, with Phasing::YES an unphased heterozygous call and,
  // with require_sorted, a record out of order.
  bool next(LocusData& site);

  // The same sites as next() without their genotypes: fills site's name,
  // position and allele names and leaves its alleles empty, reading the GT
  // field only where --max-missing needs it. Counts the sites read, kept and
  // skipped, not their calls (phased, haploid, ...). For a first pass over
  // the positions, and to pass over sites that another run analyses.
  bool next_position(LocusData& site);

  // The counters so far.
  const VcfCounts& counts() const;

  // The sites of noted_names left out so far, by name: why.
  const std::unordered_map<std::string, std::string>& skipped_sites() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads every kept site at once into a data set (source = path, no groups);
// counts, when given, receives what the reader counted.
Dataset read_vcf(const std::string& path, const VcfOptions& options, VcfCounts* counts = nullptr);

}  // namespace hapdis
