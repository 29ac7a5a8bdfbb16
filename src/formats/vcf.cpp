// VCF and BCF reading with htslib: the header and the sample selection, the
// regions through the index, and each record turned into a locus of compact
// allele indices.
#include "formats/vcf.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/input_error.h"
#include "model/message.h"
#include "model/name_check.h"
#include "model/natural_order.h"


namespace hapdis {

namespace {

// A region of one chromosome, 0-based and half-open as htslib's iterators take it.
struct Region {
  std::string chrom;    // as written in --regions
  int index_tid = -1;   // the chromosome's number in the index; -1: no records in the index
  hts_pos_t beg = 0;    // first position, 0-based
  hts_pos_t end = 0;    // one past the last position
};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// An option's value as the user would write it (0.05, not 0.050000).
std::string option_number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

bool is_base_sequence(std::string_view allele) {
  if (allele.empty()) return false;
  return std::all_of(allele.begin(), allele.end(), [](char c) {
    switch (c) {
      case 'A': case 'C': case 'G': case 'T': case 'N':
      case 'a': case 'c': case 'g': case 't': case 'n':
        return true;
      default:
        return false;
    }
  });
}

// The name of allele `index` of a record under the chosen naming. Symbolic
// alleles (<DEL>, <STR12>, *, breakends) have no length in bases and keep
// their text under LENGTH naming.
std::string allele_name(AlleleNaming naming, const char* allele, int index) {
  switch (naming) {
    case AlleleNaming::INDEX:
      return std::to_string(index);
    case AlleleNaming::LENGTH: {
      const std::string_view text(allele);
      return is_base_sequence(text) ? std::to_string(text.size()) : std::string(text);
    }
    case AlleleNaming::SEQUENCE:
      break;
  }
  return allele;
}

// Chromosomes and INFO/FORMAT fields missing from the header: htslib adds
// them to the header and reads the record, as bcftools does.
constexpr int TOLERATED_ERRORS = BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF;

// What htslib's error bits of a record say, for the message.
std::string parse_problem(int errcode) {
  errcode &= ~TOLERATED_ERRORS;
  // The columns of a text line are counted before htslib parses it: there
  // the bit means a sample's values outnumber FORMAT's keys.
  if (errcode & BCF_ERR_NCOLS) return "wrong number of columns, or a sample with more values than FORMAT has keys";
  if (errcode & BCF_ERR_CHAR) return "an invalid character";
  if (errcode & BCF_ERR_LIMITS) return "a value beyond the limits of VCF/BCF";
  if (errcode & BCF_ERR_CTG_INVALID) return "an invalid chromosome";
  if (errcode & BCF_ERR_TAG_INVALID) return "an invalid INFO or FORMAT field";
  if (errcode & BCF_ERR_TAG_UNDEF) return "an INFO or FORMAT field that the header does not define";
  if (errcode & BCF_ERR_CTG_UNDEF) return "a chromosome that the header does not define";
  return "a field that does not read as VCF (such as a GT allele that is neither a number nor '.')";
}

// The i-th tab-separated field of a VCF line (empty when there are fewer).
std::string_view line_field(std::string_view line, int i) {
  for (int k = 0; k < i; ++k) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    line.remove_prefix(tab + 1);
  }
  return line.substr(0, line.find('\t'));
}

// Where the i-th tab-separated field of a VCF line starts; npos when there are fewer.
std::size_t field_start(std::string_view line, int i) {
  std::size_t at = 0;
  for (int k = 0; k < i; ++k) {
    at = line.find('\t', at);
    if (at == std::string_view::npos) return at;
    ++at;
  }
  return at;
}

std::size_t count_fields(std::string_view line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

std::vector<std::string> read_sample_list(const std::string& samples_file,
                                          std::vector<long>& line_of_name) {
  std::ifstream in(samples_file);
  if (!in) {
    const int error = errno;
    throw InputError(message_at({.file = samples_file}) + "cannot open the --samples file: " +
                     (error != 0 ? std::strerror(error) : "unknown error"));
  }
  std::vector<std::string> names;
  std::string line;
  long line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    names.push_back(line);
    line_of_name.push_back(line_number);
  }
  if (in.bad()) throw InputError(message_at({.file = samples_file}) + "cannot read the --samples file");
  if (names.empty())
    throw InputError(message_at({.file = samples_file}) + "names no sample; expected one sample name a line");
  return names;
}

// htslib sizes a BCF's header and each record from 32-bit lengths in front of
// them and allocates that much before reading: a damaged length asks for up
// to 4 GiB (8 GiB for a record's two parts). The lengths are read first and
// refused beyond what a real file needs, and beyond what the file can hold.
// Headers are kilobytes to a few megabytes (a million contigs or sample names
// take about 60 MB); a record holds its FORMAT values for every sample, about
// 200 bytes per sample for a call with 10 alleles and PL. One GiB for either
// is the bound on lines elsewhere in hapdis.
constexpr std::uint64_t MAX_BCF_HEADER_BYTES = std::uint64_t{1} << 30;
constexpr std::uint64_t MAX_BCF_RECORD_BYTES = std::uint64_t{1} << 30;
// Deflate's largest compression ratio (zlib's documentation): a file of n
// bytes on disk holds at most 1032 n bytes of BCF.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;

std::uint32_t le_uint32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Copies the next n bytes of a BGZF stream's decompressed data into out and
// leaves them unread: from the block in memory, or, where they run into the
// next block, from the raw stream (uncompressed BCF) or by reading on and
// seeking back (BGZF, a file on disk only). False where fewer than n bytes
// remain or they cannot be seen without disturbing htslib's reading; throws
// where the seek back fails.
bool peek_decompressed(BGZF* fp, std::uint8_t* out, int n, bool seekable, const std::string& path) {
  const int in_block = std::max(fp->block_length - fp->block_offset, 0);
  const auto* block = static_cast<const std::uint8_t*>(fp->uncompressed_block);
  if (in_block >= n) {
    std::memcpy(out, block + fp->block_offset, static_cast<std::size_t>(n));
    return true;
  }
  if (fp->mt != nullptr || fp->is_gzip) return false;
  if (!fp->is_compressed) {
    // The block is the raw bytes read so far: the rest follows in the file.
    if (in_block > 0) std::memcpy(out, block + fp->block_offset, static_cast<std::size_t>(in_block));
    const std::size_t wanted = static_cast<std::size_t>(n - in_block);
    return hpeek(fp->fp, out + in_block, wanted) == static_cast<ssize_t>(wanted);
  }
  if (!seekable) return false;
  const std::int64_t at = bgzf_tell(fp);
  const ssize_t got = bgzf_read(fp, out, static_cast<std::size_t>(n));
  if (bgzf_seek(fp, at, SEEK_SET) < 0) {
    throw InputError(message_at({.file = path}) + "cannot seek back in the BCF after reading a length ahead");
  }
  return got == n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One allele of a plain GT at `at`: '.' or a number of at most 7 digits,
// stored as htslib stores it ((number + 1) << 1, 0 for '.', the phase bit
// of the separator before it). Null for anything else.
const char* plain_gt_allele(const char* at, const char* end, std::int32_t phase, std::int32_t& value) {
  if (at == end) return nullptr;
  if (*at == '.') {
    value = phase;
    return at + 1;
  }
  std::int32_t number = 0;
  const char* const start = at;
  for (; at != end && is_digit(*at); ++at) {
    if (at - start == 7) return nullptr;
    number = number * 10 + (*at - '0');
  }
  if (at == start) return nullptr;
  value = ((number + 1) << 1) | phase;
  return at;
}

// htslib keeps a GT allele a as the int32 (a + 1) << 1 | phase, the number
// read with strtol: a number from 2^30 - 1 on wraps into another allele or
// into "missing". The first such number of a text line's GT values (the
// sample's index and the number's digits), for a message in place of the
// wrong allele; sample -1 where there is none.
struct OversizedGtAllele {
  int sample = -1;
  std::string number;
};

OversizedGtAllele oversized_gt_allele(std::string_view columns) {
  OversizedGtAllele found;
  const std::size_t format_end = std::min(columns.find('\t'), columns.size());
  const std::string_view format = columns.substr(0, format_end);
  std::size_t gt_key = 0;
  for (std::size_t start = 0;; ++gt_key) {
    const std::size_t colon = std::min(format.find(':', start), format.size());
    if (format.substr(start, colon - start) == "GT") break;
    if (colon == format.size()) return found;
    start = colon + 1;
  }
  constexpr std::uint64_t limit = (std::uint64_t{1} << 30) - 1;
  std::size_t at = format_end;
  for (int sample = 0; at < columns.size(); ++sample) {
    const std::size_t begin = at + 1;
    at = std::min(columns.find('\t', begin), columns.size());
    std::string_view value = columns.substr(begin, at - begin);
    for (std::size_t key = 0; key < gt_key && !value.empty(); ++key) {
      const std::size_t colon = value.find(':');
      value = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
    }
    value = value.substr(0, value.find(':'));
    for (std::size_t i = 0; i < value.size();) {
      if (!is_digit(value[i])) {
        ++i;
        continue;
      }
      const std::size_t digits = i;
      std::uint64_t number = 0;
      for (; i < value.size() && is_digit(value[i]); ++i) {
        number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(value[i] - '0'), limit);
      }
      if (number >= limit) {
        found.sample = sample;
        found.number = std::string(value.substr(digits, i - digits));
        return found;
      }
    }
  }
  return found;
}

// A plain GT value at `at`, one or two alleles joined by '/' or '|', into
// call[0] and call[1] as htslib's genotypes hold them (call[1] is
// bcf_int32_vector_end for one allele). Returns the end of the value, or
// null for anything else (more alleles among them).
const char* plain_gt(const char* at, const char* end, std::int32_t* call) {
  at = plain_gt_allele(at, end, 0, call[0]);
  if (at == nullptr) return nullptr;
  if (at == end || (*at != '/' && *at != '|')) {
    call[1] = bcf_int32_vector_end;
    return at;
  }
  at = plain_gt_allele(at + 1, end, *at == '|' ? 1 : 0, call[1]);
  if (at != nullptr && at != end && (*at == '/' || *at == '|')) return nullptr;
  return at;
}

// A plain number at `at`: at most 9 digits, with '-' in front for an
// integer; for a float a fraction and an exponent may follow. Null for
// anything else.
const char* plain_number(const char* at, const char* end, bool real) {
  if (at != end && *at == '-') ++at;
  const char* digits = at;
  for (; at != end && is_digit(*at); ++at) {
    if (at - digits == 9) return nullptr;
  }
  if (at == digits) return nullptr;
  if (!real || at == end) return at;
  if (*at == '.') {
    const char* fraction = ++at;
    for (; at != end && is_digit(*at); ++at) {
      if (at - fraction == 9) return nullptr;
    }
  }
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at != end && (*at == '-' || *at == '+')) ++at;
    const char* exponent = at;
    for (; at != end && is_digit(*at); ++at) {
      if (at - exponent == 2) return nullptr;
    }
    if (at == exponent) return nullptr;
  }
  return at;
}

// A plain FORMAT value at `at` of a header type (BCF_HT_INT, BCF_HT_REAL,
// BCF_HT_STR): comma-separated numbers or '.', or a string of printable
// ASCII other than ':'. Returns its end and the bytes htslib gives it in a
// record (`bytes`), or null for anything else, such as an empty value.
const char* plain_value(int type, const char* at, const char* end, std::size_t& bytes) {
  if (type == BCF_HT_STR) {
    const char* const start = at;
    while (at != end && *at > ' ' && *at < '\x7f' && *at != ':') ++at;
    bytes = static_cast<std::size_t>(at - start);
    return at == start ? nullptr : at;
  }
  bytes = 0;
  for (;;) {
    if (at != end && *at == '.') {
      ++at;
    } else {
      at = plain_number(at, end, type == BCF_HT_REAL);
      if (at == nullptr) return nullptr;
    }
    bytes += 4;
    if (at == end || *at != ',') return at;
    ++at;
  }
}

// The largest FORMAT column read directly, in keys, and the most bytes of
// FORMAT values for all samples of a record: below htslib's own limits
// (255 keys, 2 GiB), so that a line htslib would refuse goes to htslib.
constexpr std::size_t MAX_PLAIN_KEYS = 64;
constexpr std::uint64_t MAX_PLAIN_FORMAT_BYTES = std::uint64_t{1} << 28;

// A FORMAT key read directly: GT, or the header type of another key.
constexpr int GT_KEY = -1;

}  // namespace

struct VcfReader::State {
  std::string path;                   // the input, for messages
  VcfOptions options;                 // as given
  htsFile* file = nullptr;            // the open input
  bcf_hdr_t* header = nullptr;        // its header
  bcf1_t* record = nullptr;           // the current record
  bool is_bcf = false;                // BCF (records numbered) or VCF text (lines numbered)
  bool on_disk = false;               // a regular file: its size is known and it can be read back
  std::uint64_t file_bytes = 0;       // its size on disk
  std::string length_error;           // a BCF record's length refused inside htslib's iterator
  kstring_t line = {0, 0, nullptr};   // the current VCF text line
  long line_number = 0;               // VCF text without regions: line of the current record
  std::uint64_t record_number = 0;    // BCF without regions: 1-based number of the current record

  // Reading through the index (--regions).
  bool use_regions = false;           // records come from the regions' iterators
  tbx_t* tabix = nullptr;             // the index of a bgzipped VCF
  hts_idx_t* bcf_index = nullptr;     // the index of a BCF
  hts_itr_t* iterator = nullptr;      // the iterator of the current region, or null
  std::vector<Region> regions;        // sorted by index_tid and beg, overlaps merged
  std::size_t next_region = 0;        // the region whose iterator comes next

  std::vector<int> selected;          // header sample index of each individual
  std::vector<std::string> samples;   // names of the individuals
  int32_t* genotypes = nullptr;       // GT values of the current record, htslib's buffer
  int genotypes_capacity = 0;         // its size in int32_t, grown by htslib
  bool direct_genotypes = false;      // the current record's GT was read from the text: two values per sample in genotypes
  std::string plain_format;           // the last FORMAT column found plain
  std::vector<int> plain_types;       // its keys: GT_KEY, or the header type of the key
  std::vector<std::size_t> value_bytes;  // scratch: per key, the most bytes a sample's value takes

  // Order check.
  int last_rid = -1;                  // chromosome of the previous record, -1 before the first
  hts_pos_t last_pos = 0;             // its 0-based position
  std::string last_where;             // where it was, for the message
  std::vector<bool> chromosome_done;  // per header chromosome: records seen and another one came after

  std::vector<std::pair<std::string, int>> named;  // scratch: (name, allele index in the record)
  std::vector<std::uint32_t> allele_map;           // scratch: allele index in the record -> locus index
  std::vector<std::uint64_t> allele_copies;        // scratch: copies of each allele in the calls of both alleles
  VcfCounts counts;
  std::unordered_map<std::string, std::string> skipped_sites;  // of options.noted_names: name -> why

  ~State() {
    if (iterator) hts_itr_destroy(iterator);
    if (tabix) tbx_destroy(tabix);
    if (bcf_index) hts_idx_destroy(bcf_index);
    if (record) bcf_destroy(record);
    if (header) bcf_hdr_destroy(header);
    if (file) hts_close(file);
    std::free(line.s);
    std::free(genotypes);
  }

  void open();
  std::string bcf_length_refused(std::uint64_t claimed, std::uint64_t cap) const;
  void read_bcf_header();
  void check_header_numbers(std::string_view text) const;
  bool bcf_record_length_fits(BGZF* fp);
  static int read_checked_bcf_record(BGZF* fp, void* state, void* record, int* tid, hts_pos_t* beg,
                                     hts_pos_t* end);
  void read_text_header();
  void check_sample_names(std::string_view chrom_line) const;
  void check_header();
  void select_samples();
  void prepare_regions();
  bool read_record();
  bool read_streamed();
  bool read_from_regions();
  void parse_text_line();
  bool learn_format(std::string_view format);
  bool read_direct_gt(std::string_view columns);
  void check_text_name(std::string_view name, int column, std::size_t alt_number, std::string_view chrom,
                       std::string_view pos) const;
  void check_record_names() const;
  void check_order();
  bool fill_site(LocusData& site, bool with_genotypes);
  void name_alleles(LocusData& site);
  void set_place(LocusData& site) const;
  std::string site_name() const;
  // Counts the current record as left out by a filter and, with
  // a name of noted_names, keeps it and why (why() a string); false, for
  // fill_site to return.
  template <class Why>
  bool skip(std::uint64_t& counter, Why why) {
    ++counter;
    if (!options.noted_names.empty()) {
      std::string name = site_name();
      if (options.noted_names.contains(name)) skipped_sites.emplace(std::move(name), place() + ": " + why());
    }
    return false;
  }
  std::string fewer_alleles() const {
    return "fewer than " + std::to_string(options.min_alleles) +
           " alleles are observed among the individuals kept (--min-alleles " + std::to_string(options.min_alleles) +
           ")";
  }

  // Where the current record is: the file, its line or record number, and
  // CHROM:POS as far as they are known.
  std::string place(std::string_view chrom, std::string_view pos) const {
    std::string at = path;
    if (!use_regions) {
      at += is_bcf ? " record " + std::to_string(record_number) : " line " + std::to_string(line_number);
    }
    if (!chrom.empty()) {
      at += (use_regions ? " at " : " (") + std::string(chrom) + ":" + std::string(pos) + (use_regions ? "" : ")");
    }
    return at;
  }
  std::string place() const {
    const char* chrom = bcf_seqname(header, record);
    return place(chrom ? chrom : "", std::to_string(record->pos + 1));
  }
  // The same as the start of a message.
  std::string where(std::string_view chrom, std::string_view pos) const {
    return "hapdis-scan: " + place(chrom, pos) + ": ";
  }
  std::string where() const { return "hapdis-scan: " + place() + ": "; }
};

void VcfReader::State::open() {
  errno = 0;
  file = hts_open(path.c_str(), "r");
  if (!file) {
    const int error = errno;
    throw InputError(message_at({.file = path}) + "cannot open: " +
                     (error != 0 ? std::strerror(error) : "unknown error"));
  }
  const htsFormat* format = hts_get_format(file);
  if (format->format != vcf && format->format != bcf) {
    char* description = hts_format_description(format);
    const std::string seen = description ? description : "unknown";
    std::free(description);
    throw InputError(message_at({.file = path}) + "not a VCF or BCF file (the content looks like " + seen +
                     "); expected a VCF starting ##fileformat=VCF, bgzipped or not, or a BCF");
  }
  is_bcf = format->format == bcf;
  struct stat status;
  if (is_bcf && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    on_disk = true;
    file_bytes = static_cast<std::uint64_t>(status.st_size);
  }
  if (is_bcf) {
    read_bcf_header();
  } else {
    read_text_header();
  }
  // The names as htslib has parsed them, which the text's names checked by
  // check_sample_names must be; a BCF's are checked only here.
  for (int i = 0; i < bcf_hdr_nsamples(header); ++i) {
    if (const std::string fault = name_fault(header->samples[i]); !fault.empty()) {
      throw InputError(message_at({.file = path}) +
                       "the header's #CHROM line, column " + std::to_string(10 + i) + " (sample " +
                       std::to_string(i + 1) + "): the sample name " + fault + std::string(NAME_RULE));
    }
  }
  record = bcf_init();
  if (!record) throw std::bad_alloc();
}

// Why a BCF length (of the header text, or of a record's two parts) is
// refused, beyond the cap or beyond what the file on disk can hold, as the
// end of a message; "" when it is read.
std::string VcfReader::State::bcf_length_refused(std::uint64_t claimed, std::uint64_t cap) const {
  if (claimed > cap) {
    return " claims " + std::to_string(claimed) + " bytes; at most " + std::to_string(cap) +
           " are read (a damaged file?)";
  }
  if (on_disk && claimed > MAX_DEFLATE_RATIO * file_bytes) {
    return " claims " + std::to_string(claimed) + " bytes, more than the " + std::to_string(file_bytes) +
           " bytes of the file can hold (a damaged or cut file?)";
  }
  return "";
}

// A BCF's header as htslib's bcf_hdr_read reads it (the magic "BCF\2\2", the
// text's length, the text), with the length and the text checked before
// anything is allocated from them.
void VcfReader::State::read_bcf_header() {
  const std::string unreadable =
      message_at({.file = path}) + "cannot read the BCF header; expected a BCF file as bcftools writes it";
  BGZF* fp = file->fp.bgzf;
  std::uint8_t start[9];
  if (bgzf_read(fp, start, 9) != 9 || std::memcmp(start, "BCF\2\2", 5) != 0) throw InputError(unreadable);
  const std::uint32_t length = le_uint32(start + 5);
  const std::string refused = bcf_length_refused(length, MAX_BCF_HEADER_BYTES);
  if (!refused.empty()) throw InputError(message_at({.file = path}) + "the BCF header" + refused);
  std::string text(length, '\0');
  if (bgzf_read(fp, text.data(), length) != static_cast<ssize_t>(length)) throw InputError(unreadable);
  text.resize(std::strlen(text.c_str()));  // the text ends at its NUL
  check_header_numbers(text);
  header = bcf_hdr_init("r");
  if (!header) throw std::bad_alloc();
  if (bcf_hdr_parse(header, text.data()) < 0) throw InputError(unreadable);
}

// htslib numbers a header's IDs (INFO, FILTER and FORMAT fields, contigs) by
// the IDX= of their lines and sizes its dictionary by the largest: a damaged
// IDX=100000000 asks for gigabytes. A header of n lines names at most n IDs
// and PASS; files cut down from larger ones keep their IDX values, with gaps.
// An IDX beyond the header's lines and 2^20 more is refused.
void VcfReader::State::check_header_numbers(std::string_view text) const {
  std::size_t n_lines = 0;
  for (const char c : text) n_lines += c == '\n';
  const std::uint64_t largest = n_lines + 1 + (std::uint64_t{1} << 20);
  std::size_t line_start = 0;
  for (long line_no = 1; line_start < text.size(); ++line_no) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view header_line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const std::size_t open = header_line.find("=<");
    if (!header_line.starts_with("##") || open == std::string_view::npos) continue;
    // The keys of <key=value,...>; quoted values ("a,IDX=1" in a Description) are passed over.
    bool quoted_value = false;
    for (std::size_t at = open + 2; at < header_line.size(); ++at) {
      const char c = header_line[at];
      if (quoted_value) {
        if (c == '\\') ++at;
        else if (c == '"') quoted_value = false;
        continue;
      }
      if (c == '"') quoted_value = true;
      if (!header_line.substr(at).starts_with("IDX=") || (header_line[at - 1] != '<' && header_line[at - 1] != ',')) {
        continue;
      }
      std::uint64_t number = 0;
      std::size_t digit = at + 4;
      for (; digit < header_line.size() && header_line[digit] >= '0' && header_line[digit] <= '9'; ++digit) {
        if (number <= largest) number = number * 10 + static_cast<std::uint64_t>(header_line[digit] - '0');
      }
      if (number > largest) {
        const std::string written(header_line.substr(at, digit - at));
        throw InputError(message_at({.file = path, .line = line_no}) + "the header line's " + written +
                         " numbers an ID beyond any this header can hold (its " + std::to_string(n_lines) +
                         " lines number at most " + std::to_string(largest) + "); a damaged file?");
      }
    }
  }
}

// The lengths of the shared and the per-sample part of the next record, read
// ahead of htslib; false, with the message in length_error, for a length refused.
bool VcfReader::State::bcf_record_length_fits(BGZF* fp) {
  std::uint8_t lengths[8];
  if (!peek_decompressed(fp, lengths, 8, on_disk, path)) return true;  // htslib finds a short file
  const std::uint64_t claimed = std::uint64_t{le_uint32(lengths)} + le_uint32(lengths + 4);
  if (claimed <= MAX_BCF_RECORD_BYTES && (!on_disk || claimed <= MAX_DEFLATE_RATIO * file_bytes)) return true;
  const std::string refused = bcf_length_refused(claimed, MAX_BCF_RECORD_BYTES);
  const std::string record_named =
      use_regions ? "a BCF record (read through the index)" : "BCF record " + std::to_string(record_number);
  length_error = message_at({.file = path}) + record_named + refused;
  return false;
}

// htslib's reader of a record for its index iterators, behind the length
// check. It runs inside htslib: an error is a status, not an exception.
int VcfReader::State::read_checked_bcf_record(BGZF* fp, void* state, void* record, int* tid, hts_pos_t* beg,
                                              hts_pos_t* end) {
  if (!static_cast<State*>(state)->bcf_record_length_fits(fp)) return -2;
  return bcf_readrec(fp, nullptr, record, tid, beg, end);
}

// Sample names on the #CHROM line are the individuals' identifiers: each
// once (htslib refuses a repeated one without saying where).
void VcfReader::State::check_sample_names(std::string_view chrom_line) const {
  std::unordered_map<std::string_view, std::size_t> column_of;
  std::size_t column = 1;
  for (std::size_t start = 0; start <= chrom_line.size(); ++column) {
    const std::size_t tab = std::min(chrom_line.find('\t', start), chrom_line.size());
    const std::string_view name = chrom_line.substr(start, tab - start);
    start = tab + 1;
    if (column < 10) continue;
    // htslib would read the rest of the line as the name of an empty one.
    const std::string sample = "sample " + std::to_string(column - 9);
    const std::string at = message_at({.file = path, .line = line_number, .column = column, .name = sample});
    if (name.empty()) throw InputError(at + "an empty sample name; expected a name in every sample column");
    if (const std::string fault = name_fault(name); !fault.empty()) {
      throw InputError(at + "the sample name " + fault + std::string(NAME_RULE));
    }
    const auto [first, added] = column_of.emplace(name, column);
    if (!added) {
      throw inconsistent_input(message_at({.file = path, .line = line_number}) + "sample " + quoted(name) +
                               " is named in columns " + std::to_string(first->second) + " and " +
                               std::to_string(column) + " of the #CHROM line; expected each sample once");
    }
  }
}

// The header lines up to #CHROM, read here rather than by bcf_hdr_read so
// that the line numbers of the records are known.
void VcfReader::State::read_text_header() {
  std::string text;
  for (;;) {
    const int got = hts_getline(file, KS_SEP_LINE, &line);
    if (got < -1) throw InputError(message_at({.file = path}) + "cannot read past line " + std::to_string(line_number));
    if (got == -1) {
      throw InputError(message_at({.file = path}) + "the header ends at line " + std::to_string(line_number) +
                       " without a #CHROM line; expected #CHROM POS ID REF ALT QUAL FILTER INFO FORMAT "
                       "and the sample names");
    }
    ++line_number;
    const std::string_view text_line(line.s, line.l);
    if (text_line.size() < 2) continue;  // blank lines in the header are passed over, as htslib does
    if (text_line[0] != '#') {
      throw InputError(message_at({.file = path, .line = line_number}) +
                       "a record before the #CHROM line; expected the header's #CHROM line first");
    }
    text.append(text_line);
    text.push_back('\n');
    if (text_line[1] != '#') break;
  }
  check_sample_names(std::string_view(line.s, line.l));
  check_header_numbers(text);
  header = bcf_hdr_init("r");
  if (!header) throw std::bad_alloc();
  if (bcf_hdr_parse(header, text.data()) < 0) {
    throw InputError(message_at({.file = path}) + "the header (lines 1-" + std::to_string(line_number) +
                     ") cannot be parsed; expected ## meta lines and the #CHROM line of VCF");
  }
}

void VcfReader::State::check_header() {
  if (bcf_hdr_nsamples(header) == 0) {
    throw InputError(message_at({.file = path}) +
                     "the header names no samples; expected sample columns after FORMAT on the #CHROM line");
  }
  const int gt_id = bcf_hdr_id2int(header, BCF_DT_ID, "GT");
  if (!bcf_hdr_idinfo_exists(header, BCF_HL_FMT, gt_id)) {
    throw InputError(message_at({.file = path}) +
                     "the header defines no GT field; expected ##FORMAT=<ID=GT,Number=1,Type=String,...>, "
                     "genotypes are read from GT");
  }
  if (bcf_hdr_id2type(header, BCF_HL_FMT, gt_id) != BCF_HT_STR) {
    throw InputError(message_at({.file = path}) + "the header declares GT with a Type other than String; expected "
                     "##FORMAT=<ID=GT,Number=1,Type=String,...>");
  }
}

void VcfReader::State::select_samples() {
  const int n = bcf_hdr_nsamples(header);
  if (options.samples_file.empty()) {
    for (int i = 0; i < n; ++i) {
      selected.push_back(i);
      samples.emplace_back(header->samples[i]);
    }
    return;
  }
  std::vector<long> line_of_name;
  const std::vector<std::string> names = read_sample_list(options.samples_file, line_of_name);
  std::vector<long> chosen_on_line(static_cast<std::size_t>(n), 0);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const int index = bcf_hdr_id2int(header, BCF_DT_SAMPLE, names[k].c_str());
    const std::string at = message_at({.file = options.samples_file, .line = line_of_name[k]});
    if (index < 0) {
      std::vector<std::string> all;
      for (int i = 0; i < n; ++i) all.emplace_back(header->samples[i]);
      throw inconsistent_input(at + "sample " + quoted(names[k]) + " is not in " + path + "; expected one of its " +
                               std::to_string(n) + " samples (" + name_list(all, 5) + ")");
    }
    long& first = chosen_on_line[static_cast<std::size_t>(index)];
    if (first != 0) {
      throw inconsistent_input(at + "sample " + quoted(names[k]) + " is named again (first on line " +
                               std::to_string(first) + "); expected each sample once");
    }
    first = line_of_name[k];
  }
  for (int i = 0; i < n; ++i) {
    if (chosen_on_line[static_cast<std::size_t>(i)] == 0) continue;
    selected.push_back(i);
    samples.emplace_back(header->samples[i]);
  }
}

namespace {

// Chromosome names of --regions resolve against the header and the index
// together: a chromosome may be in the header with no records in the index,
// or (a VCF without ##contig lines) in the index only.
struct RegionNames {
  std::vector<std::string> names;                  // every known chromosome
  std::unordered_map<std::string, int> number_of;  // name -> position in names
};

int region_name_id(void* data, const char* name) {
  const auto* known = static_cast<const RegionNames*>(data);
  const auto found = known->number_of.find(name);
  return found == known->number_of.end() ? -1 : found->second;
}

void add_name(RegionNames& known, const char* name) {
  if (known.number_of.emplace(name, static_cast<int>(known.names.size())).second) known.names.emplace_back(name);
}

}  // namespace

void VcfReader::State::prepare_regions() {
  use_regions = true;
  const std::string how = is_bcf ? "bcftools index " + path : "tabix -p vcf " + path + " or bcftools index " + path;
  if (is_bcf) {
    bcf_index = hts_idx_load3(path.c_str(), nullptr, HTS_FMT_CSI, HTS_IDX_SILENT_FAIL);
  } else if (file->format.compression == bgzf) {
    tabix = tbx_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
  } else {
    throw InputError(message_at({.file = path}) + "--regions needs a bgzipped and indexed file; expected "
                     "bgzip " + path + " and an index made with tabix -p vcf FILE.gz");
  }
  if (!bcf_index && !tabix) {
    throw InputError(message_at({.file = path}) +
                     "--regions needs an index and none was found (" + path + ".tbi or " + path +
                     ".csi); expected one made with " + how);
  }

  RegionNames known;
  for (int i = 0; i < header->n[BCF_DT_CTG]; ++i) add_name(known, bcf_hdr_id2name(header, i));
  if (tabix) {
    int n = 0;
    const char** names = tbx_seqnames(tabix, &n);
    for (int i = 0; i < n; ++i) add_name(known, names[i]);
    std::free(names);
  }

  const std::string& list = options.regions;
  const char* cursor = list.c_str();
  while (*cursor != '\0') {
    int id = -1;
    hts_pos_t beg = 0, end = 0;
    const char* after = hts_parse_region(cursor, &id, &beg, &end, region_name_id, &known,
                                         HTS_PARSE_LIST | HTS_PARSE_ONE_COORD);
    const std::string_view written(cursor, std::strcspn(cursor, ","));
    if (!after || id < 0 || beg >= end) {
      const std::string why = id == -1 ? "its chromosome is not in " + path + "'s header or index (" +
                                             name_list(known.names, 5) + ")"
                                       : "its positions do not read as from-to";
      throw InputError(message_at({.file = path}) + "--regions " + quoted(written) + ": " + why +
                       "; expected chr, chr:pos or chr:from-to with 1 <= from <= to, separated by commas");
    }
    Region region;
    region.chrom = known.names[static_cast<std::size_t>(id)];
    region.index_tid = tabix ? tbx_name2id(tabix, region.chrom.c_str()) : bcf_hdr_name2id(header, region.chrom.c_str());
    region.beg = beg;
    region.end = end;
    regions.push_back(region);
    cursor = after;
  }
  if (regions.empty()) throw InputError(message_at({.file = path}) + "--regions is empty; expected chr:from-to[,...]");

  // In the index's order of chromosomes and by position, with overlapping or
  // touching regions merged: each record comes once, and in file order.
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
    return a.index_tid != b.index_tid ? a.index_tid < b.index_tid : a.beg < b.beg;
  });
  std::vector<Region> merged;
  for (const Region& region : regions) {
    if (region.index_tid < 0) continue;  // a chromosome without records
    if (!merged.empty() && merged.back().index_tid == region.index_tid && region.beg <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, region.end);
    } else {
      merged.push_back(region);
    }
  }
  regions = std::move(merged);
}

// A name of a VCF line that reaches the tables, checked as written: in
// htslib's C strings a NUL byte would end it. The name is that of column 1
// (CHROM), 3 (ID), 4 (REF) or 5 (ALT, allele alt_number of it); `chrom` and
// `pos` place the record, empty where the chromosome's name is the one refused.
void VcfReader::State::check_text_name(std::string_view name, int column, std::size_t alt_number,
                                       std::string_view chrom, std::string_view pos) const {
  const std::string fault = name_fault(name);
  if (fault.empty()) return;
  static constexpr const char* FIELDS[] = {"CHROM", "POS", "ID", "REF", "ALT"};
  static constexpr const char* NAMES[] = {"the chromosome name", "", "the ID", "the REF allele", "ALT allele "};
  const auto k = static_cast<std::size_t>(column - 1);
  throw InputError("hapdis-scan: " + place(chrom, pos) + ", column " + std::to_string(column) + " (" + FIELDS[k] +
                   "): " + NAMES[k] + (column == 5 ? std::to_string(alt_number) : std::string()) + " " + fault +
                   std::string(NAME_RULE));
}

// The same names of a BCF record, as htslib has unpacked them (BCF pads its
// strings with NUL bytes: one ends a name there).
void VcfReader::State::check_record_names() const {
  const auto check = [&](const char* name, const char* field, const std::string& what) {
    const std::string fault = name_fault(name);
    if (fault.empty()) return;
    throw InputError("hapdis-scan: " + place(std::strcmp(field, "CHROM") == 0 ? "" : bcf_seqname(header, record),
                                             std::to_string(record->pos + 1)) +
                     ", field " + field + ": " + what + " " + fault + std::string(NAME_RULE));
  };
  check(bcf_seqname(header, record), "CHROM", "the chromosome name");
  check(record->d.id, "ID", "the ID");
  for (int i = 0; i < record->n_allele; ++i) {
    check(record->d.allele[i], i == 0 ? "REF" : "ALT",
          i == 0 ? std::string("the REF allele") : "ALT allele " + std::to_string(i));
  }
}

// Parses the text line in `line` into the record, with the column count and
// htslib's own checks.
void VcfReader::State::parse_text_line() {
  const std::string_view text(line.s, line.l);
  // GT read from the text needs each sample's column, no more: only
  // another line needs its columns counted.
  direct_genotypes = false;
  const std::size_t format_at = field_start(text, 8);
  const bool direct = options.direct_gt && format_at != std::string_view::npos &&
                      std::memchr(text.data(), '\0', format_at) == nullptr && read_direct_gt(text.substr(format_at));
  const std::size_t expected = 9 + static_cast<std::size_t>(bcf_hdr_nsamples(header));
  const std::size_t fields = direct ? expected : count_fields(text);
  if (fields != expected) {
    throw InputError(where(line_field(text, 0), line_field(text, 1)) + std::to_string(fields) +
                     " tab-separated columns; expected " + std::to_string(expected) +
                     " (the 9 fixed columns and one per sample)");
  }
  // vcf_parse cuts the line into fields in place: the place is kept first.
  const std::string chrom(line_field(text, 0)), pos(line_field(text, 1));
  check_text_name(chrom, 1, 0, "", "");
  if (chrom.empty()) throw InputError(where(chrom, pos) + "CHROM is empty; expected the chromosome in column 1");
  if (pos.empty() || pos.size() > 18 || !std::all_of(pos.begin(), pos.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw InputError(where(chrom, pos) + "POS is not a whole number; expected the 1-based position in column 2");
  }
  // ID, REF and ALT follow CHROM and POS (the line has all 9 fixed columns).
  std::string_view rest = text.substr(chrom.size() + pos.size() + 2);
  for (int column = 3; column <= 4; ++column) {
    const std::string_view field = rest.substr(0, rest.find('\t'));
    check_text_name(field, column, 0, chrom, pos);
    rest.remove_prefix(field.size() + 1);
  }
  const std::string_view alt = rest.substr(0, rest.find('\t'));
  // The commas are printable: the field is checked as a whole, and a faulty
  // one again allele by allele to name the allele.
  if (!name_fault(alt).empty()) {
    for (std::size_t start = 0, number = 1; start <= alt.size(); ++number) {
      const std::size_t end = std::min(alt.find(',', start), alt.size());
      check_text_name(alt.substr(start, end - start), 5, number, chrom, pos);
      start = end + 1;
    }
  }
  // A line whose GT was read here has only its fixed columns parsed by
  // htslib, up to the tab before FORMAT.
  if (direct) {
    line.s[format_at - 1] = '\0';
    line.l = format_at - 1;
    direct_genotypes = true;
    ++counts.direct_gt_lines;
    // htslib's parse of FORMAT values works in a buffer of the header that
    // the first line with samples allocates; a later line whose values
    // take no bytes fails ("memory allocation failure") where it was never
    // allocated. It is allocated here as htslib's parse of this line would.
    const std::size_t gt_bytes = 2 * sizeof(std::int32_t) * static_cast<std::size_t>(bcf_hdr_nsamples(header));
    if (header->mem.s == nullptr && ks_resize(&header->mem, gt_bytes) < 0) throw std::bad_alloc();
  }
  // A GT number that htslib would wrap into another allele (or refuse as
  // unreadable) is named as the allele beyond the record's that it is.
  if (!direct && format_at != std::string_view::npos) {
    const OversizedGtAllele oversized = oversized_gt_allele(text.substr(format_at));
    if (oversized.sample >= 0) {
      const std::size_t alts = alt == "." ? 0 : static_cast<std::size_t>(std::count(alt.begin(), alt.end(), ',')) + 1;
      throw InputError(where(chrom, pos) + "sample " + header->samples[oversized.sample] + " has allele " +
                       oversized.number + " in GT; expected 0 to " + std::to_string(alts) + " (REF and " +
                       std::to_string(alts) + " ALT)");
    }
  }
  record->errcode = 0;
  if (vcf_parse(&line, header, record) < 0 || (record->errcode & ~TOLERATED_ERRORS) != 0) {
    throw InputError(where(chrom, pos) + parse_problem(record->errcode) +
                     "; expected a VCF record: CHROM POS ID REF ALT QUAL FILTER INFO FORMAT and the samples");
  }
}

// Whether a FORMAT column is plain, its keys learnt into plain_types: each
// key once and of printable ASCII, GT among them, the others defined by the
// header as Integer, Float or String FORMAT fields. htslib would add an
// undefined key to the header with a warning: such a line goes to htslib.
bool VcfReader::State::learn_format(std::string_view format) {
  plain_format.clear();
  plain_types.clear();
  std::vector<int> ids;
  bool has_gt = false;
  for (std::size_t start = 0; start <= format.size();) {
    const std::size_t colon = std::min(format.find(':', start), format.size());
    const std::string key(format.substr(start, colon - start));
    start = colon + 1;
    if (key.empty() || plain_types.size() == MAX_PLAIN_KEYS) return false;
    // htslib reads a key as a C string: one with a NUL byte (or any byte
    // but printable ASCII) is its to read.
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < '\x7f'; })) return false;
    const int id = bcf_hdr_id2int(header, BCF_DT_ID, key.c_str());
    if (id < 0 || !bcf_hdr_idinfo_exists(header, BCF_HL_FMT, id)) return false;
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return false;
    ids.push_back(id);
    const auto type = static_cast<int>(bcf_hdr_id2type(header, BCF_HL_FMT, id));
    if (key == "GT") {
      has_gt = true;
      plain_types.push_back(GT_KEY);
    } else if (type == BCF_HT_INT || type == BCF_HT_REAL || type == BCF_HT_STR) {
      plain_types.push_back(type);
    } else {
      return false;
    }
  }
  if (!has_gt) return false;
  plain_format = format;
  return true;
}

// Reads the GT of every sample of a text line into genotypes, from
// `columns` (FORMAT and the sample columns), when FORMAT and every value
// are plain: keys as learn_format takes them, values as plain_value and
// plain_gt read them, no sample with more values than FORMAT has keys or
// without its GT. False for anything else: htslib then parses the whole
// line, with its own checks and messages.
bool VcfReader::State::read_direct_gt(std::string_view columns) {
  const std::size_t format_end = columns.find('\t');
  if (format_end == std::string_view::npos) return false;
  const std::string_view format = columns.substr(0, format_end);
  if ((plain_format.empty() || format != plain_format) && !learn_format(format)) return false;
  const std::size_t n_keys = plain_types.size();
  const int n = bcf_hdr_nsamples(header);
  if (genotypes_capacity < 2 * n) {
    void* grown = std::realloc(genotypes, 2 * static_cast<std::size_t>(n) * sizeof(std::int32_t));
    if (grown == nullptr) throw std::bad_alloc();
    genotypes = static_cast<std::int32_t*>(grown);
    genotypes_capacity = 2 * n;
  }
  value_bytes.assign(n_keys, 0);
  const char* at = columns.data() + format_end + 1;
  const char* const end = columns.data() + columns.size();
  const bool gt_alone = n_keys == 1;
  if (gt_alone) value_bytes[0] = 8;
  for (int sample = 0; sample < n; ++sample) {
    std::int32_t* const call = genotypes + 2 * static_cast<std::ptrdiff_t>(sample);
    // The commonest column, GT alone of two one-digit alleles (0/1, 1|0),
    // read at once; plain_gt reads it alike.
    if (gt_alone && end - at >= 3 && is_digit(at[0]) && (at[1] == '/' || at[1] == '|') && is_digit(at[2]) &&
        (end - at == 3 || at[3] == '\t')) {
      call[0] = (at[0] - '0' + 1) << 1;
      call[1] = ((at[2] - '0' + 1) << 1) | (at[1] == '|' ? 1 : 0);
      at += 3;
      if (sample + 1 < n) {
        if (at == end) return false;
        ++at;
      }
      continue;
    }
    bool has_gt = false;
    for (std::size_t key = 0;; ++key) {
      if (key == n_keys) return false;
      std::size_t bytes = 8;
      if (plain_types[key] == GT_KEY) {
        at = plain_gt(at, end, call);
        has_gt = true;
      } else {
        at = plain_value(plain_types[key], at, end, bytes);
      }
      if (at == nullptr) return false;
      value_bytes[key] = std::max(value_bytes[key], bytes);
      if (at == end || *at == '\t') break;
      if (*at != ':') return false;
      ++at;
    }
    if (!has_gt) return false;
    if (sample + 1 < n) {
      if (at == end) return false;
      ++at;
    }
  }
  if (at != end) return false;
  std::uint64_t bytes = 0;
  for (const std::size_t b : value_bytes) bytes += b;
  return bytes * static_cast<std::uint64_t>(n) <= MAX_PLAIN_FORMAT_BYTES;
}

bool VcfReader::State::read_streamed() {
  if (is_bcf) {
    ++record_number;
    record->errcode = 0;
    if (!bcf_record_length_fits(file->fp.bgzf)) throw InputError(length_error);
    const int got = bcf_read(file, header, record);
    if (got == -1) return false;
    if (got < -1 || (record->errcode & ~TOLERATED_ERRORS) != 0) {
      const char* chrom = bcf_seqname(header, record);
      throw InputError(where(chrom ? chrom : "", chrom ? std::to_string(record->pos + 1) : "") +
                       parse_problem(record->errcode) + "; expected a BCF record as bcftools writes it");
    }
    return true;
  }
  for (;;) {
    const int got = hts_getline(file, KS_SEP_LINE, &line);
    if (got == -1) return false;
    ++line_number;
    if (got < -1) throw InputError(where("", "") + "cannot read this line (a damaged or truncated file?)");
    if (line.l == 0) continue;  // a blank line, often the last one
    parse_text_line();
    return true;
  }
}

bool VcfReader::State::read_from_regions() {
  for (;;) {
    if (!iterator) {
      if (next_region == regions.size()) return false;
      const Region& region = regions[next_region];
      iterator = tabix ? tbx_itr_queryi(tabix, region.index_tid, region.beg, region.end)
                       : bcf_itr_queryi(bcf_index, region.index_tid, region.beg, region.end);
      if (!iterator) throw InputError(message_at({.file = path}) + "cannot query the index for " + region.chrom);
      if (!tabix) iterator->readrec = read_checked_bcf_record;
    }
    const Region& region = regions[next_region];
    int got = 0;
    if (tabix) {
      got = tbx_itr_next(file, tabix, iterator, &line);
      if (got >= 0) parse_text_line();
    } else {
      record->errcode = 0;
      // bcf_itr_next with this state for the length check.
      got = file->is_bgzf ? hts_itr_next(file->fp.bgzf, iterator, record, this) : -2;
      if (!length_error.empty()) throw InputError(length_error);
      if (got >= 0 && (record->errcode & ~TOLERATED_ERRORS) != 0) got = -2;
    }
    if (got == -1) {
      hts_itr_destroy(iterator);
      iterator = nullptr;
      ++next_region;
      continue;
    }
    if (got < -1) {
      throw InputError(message_at({.file = path}) + "cannot read the records of " + region.chrom +
                       " through the index; expected an index made for this very file");
    }
    // The iterator also returns records that start before the region and
    // reach into it; a site belongs to a region by its POS.
    if (record->pos < region.beg) continue;
    return true;
  }
}

void VcfReader::State::check_order() {
  const int rid = record->rid;
  if (rid < 0 || rid >= header->n[BCF_DT_CTG]) {
    throw inconsistent_input(where("", "") + "a chromosome that the header does not define");
  }
  // A BCF names its chromosomes in the header, where an empty ID is possible.
  if (bcf_seqname(header, record)[0] == '\0') {
    throw InputError(where("", "") + "the record's chromosome has an empty name in the header; expected "
                     "##contig=<ID=NAME,...>");
  }
  if (static_cast<std::size_t>(rid) >= chromosome_done.size()) {
    chromosome_done.resize(static_cast<std::size_t>(header->n[BCF_DT_CTG]), false);
  }
  if (options.require_sorted) {
    if (rid == last_rid && record->pos < last_pos) {
      throw InputError(where() + "the file is not sorted: this record comes after " + last_where +
                       "; expected the records of each chromosome by increasing position (bcftools sort)");
    }
    if (rid != last_rid && chromosome_done[static_cast<std::size_t>(rid)]) {
      throw InputError(where() + "the file is not sorted: chromosome " + bcf_seqname(header, record) +
                       " comes back after " + last_where +
                       "; expected all records of a chromosome together (bcftools sort)");
    }
  }
  if (rid != last_rid && last_rid >= 0) chromosome_done[static_cast<std::size_t>(last_rid)] = true;
  last_rid = rid;
  last_pos = record->pos;
  last_where = std::string(bcf_seqname(header, record)) + ":" + std::to_string(record->pos + 1);
}

bool VcfReader::State::read_record() {
  direct_genotypes = false;
  const bool got = use_regions ? read_from_regions() : read_streamed();
  if (!got) return false;
  ++counts.sites_read;
  check_order();
  if (bcf_unpack(record, BCF_UN_STR) < 0) throw InputError(where() + "cannot unpack the record's ID and alleles");
  // A BCF's ID is a counted string that may begin with a NUL byte.
  if (record->d.id != nullptr && record->d.id[0] == '\0') {
    throw InputError(where() + "the record's ID is empty (it begins with a NUL byte); expected an ID or '.'");
  }
  if (is_bcf) check_record_names();
  return true;
}

// The locus's allele names in natural order, and allele_map from the
// record's allele numbers to them.
void VcfReader::State::name_alleles(LocusData& site) {
  const int n_allele = record->n_allele;
  if (n_allele < 1) throw InputError(where() + "the record has no REF; expected a reference allele");
  for (int i = 0; i < n_allele; ++i) {
    const char* allele = record->d.allele[i];
    if (allele[0] == '\0' || std::strcmp(allele, ".") == 0) {
      throw InputError(where() + (i == 0 ? std::string("REF") : "ALT allele " + std::to_string(i)) +
                       " is empty; expected bases or a symbolic allele (an ALT of '.' stands alone)");
    }
  }
  named.clear();
  for (int i = 0; i < n_allele; ++i) named.emplace_back(allele_name(options.naming, record->d.allele[i], i), i);
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
  site.allele_names.clear();
  allele_map.assign(static_cast<std::size_t>(n_allele), 0);
  for (std::size_t k = 0; k < named.size(); ++k) {
    const bool same_as_previous = k > 0 && named[k].first == named[k - 1].first;
    if (same_as_previous && options.naming != AlleleNaming::LENGTH) {
      throw inconsistent_input(where() + "allele " + quoted(named[k].first) + " is listed twice (alleles " +
                               std::to_string(named[k - 1].second) + " and " + std::to_string(named[k].second) +
                               "); expected REF and ALT alleles that differ");
    }
    if (!same_as_previous) site.allele_names.push_back(named[k].first);
    allele_map[static_cast<std::size_t>(named[k].second)] = static_cast<std::uint32_t>(site.allele_names.size() - 1);
  }
}

// The site's chromosome, position and name (its ID, or CHROM:POS for '.').
void VcfReader::State::set_place(LocusData& site) const {
  site.position.chrom = bcf_seqname(header, record);
  site.position.pos = record->pos + 1;
  site.name = site_name();
}

std::string VcfReader::State::site_name() const {
  const char* id = record->d.id;
  if (id && std::strcmp(id, ".") != 0) return id;
  return std::string(bcf_seqname(header, record)) + ":" + std::to_string(record->pos + 1);
}

// Turns the current record into site; false when a filter skips it. Without
// genotypes, the GT field is read only when --max-missing needs it, and what
// the calls are (phased, haploid, half missing) is not counted.
bool VcfReader::State::fill_site(LocusData& site, bool with_genotypes) {
  if (!with_genotypes && options.max_missing >= 1.0 && options.min_alleles <= 1 && options.maf <= 0) {
    // No share of individuals exceeds 1 and no allele count is asked for: only the alleles decide.
    name_alleles(site);
    if (site.allele_names.size() < static_cast<std::size_t>(std::max(options.min_alleles, 0))) {
      return skip(counts.skipped_min_alleles, [&] { return fewer_alleles(); });
    }
    site.alleles.clear();
    site.bit_planes.clear();
    set_place(site);
    site.phased = false;
    ++counts.sites_kept;
    return true;
  }
  const int n_total = bcf_hdr_nsamples(header);
  int ploidy = 2;  // GT read from the text: two values per sample
  if (!direct_genotypes) {
    const bcf_fmt_t* gt_field = bcf_get_fmt(header, record, "GT");
    if (!gt_field) {
      throw InputError(where() + "the record has no GT field; expected GT first in FORMAT, genotypes are read from it");
    }
    // htslib stores well-formed genotypes as integers; it ends the process when
    // asked for the genotypes of a GT field that it stored otherwise.
    if (gt_field->type != BCF_BT_INT8 && gt_field->type != BCF_BT_INT16 && gt_field->type != BCF_BT_INT32) {
      throw InputError(where() + "the GT field cannot be read as genotypes; expected GT such as 0/1 or 1|2");
    }
    const int got = bcf_get_genotypes(header, record, &genotypes, &genotypes_capacity);
    if (got == -3 || got == -1) {
      throw InputError(where() + "the record has no GT field; expected GT first in FORMAT, genotypes are read from it");
    }
    if (got < 0 || got % n_total != 0) throw InputError(where() + "the GT field cannot be read; expected GT such as 0/1 or 1|2");
    ploidy = got / n_total;
  }

  name_alleles(site);
  const std::size_t n_names = site.allele_names.size();
  const int n_allele = record->n_allele;
  if (n_names < static_cast<std::size_t>(std::max(options.min_alleles, 0))) {
    return skip(counts.skipped_min_alleles, [&] { return fewer_alleles(); });
  }

  const std::size_t n = selected.size();
  site.alleles.assign(2 * n, MISSING_ALLELE);
  std::uint64_t haploid = 0, polyploid = 0, half_missing = 0, incomplete = 0;
  std::string first_haploid, first_polyploid;
  bool any_complete = false, all_phased = true;
  std::uint32_t* const alleles = site.alleles.data();
  const std::uint32_t* const map = allele_map.data();
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t* call = genotypes + static_cast<std::ptrdiff_t>(selected[i]) * ploidy;
    // The commonest call, two alleles of the record, at once: a value above
    // 1 is neither missing, nor the vector's end, nor '.' (0 or 1).
    if (ploidy == 2 && call[0] > 1 && call[1] > 1 && bcf_gt_allele(call[0]) < n_allele &&
        bcf_gt_allele(call[1]) < n_allele) {
      alleles[2 * i] = map[bcf_gt_allele(call[0])];
      alleles[2 * i + 1] = map[bcf_gt_allele(call[1])];
      any_complete = true;
      const bool phased_call = bcf_gt_is_phased(call[1]) != 0;
      all_phased = all_phased && phased_call;
      if (!phased_call && options.phasing == Phasing::YES && alleles[2 * i] != alleles[2 * i + 1]) {
        throw InputError(where() + "sample " + samples[i] +
                         " has an unphased heterozygous call in GT; expected phased calls such as "
                         "0|1 with --phased=yes (--phased=auto reads such a site as unphased)");
      }
      continue;
    }
    int size = 0, present = 0;
    while (size < ploidy && call[size] != bcf_int32_vector_end) {
      const int32_t value = call[size];
      if (value != bcf_int32_missing && !bcf_gt_is_missing(value)) {
        const int allele = bcf_gt_allele(value);
        if (allele < 0 || allele >= n_allele) {
          throw InputError(where() + "sample " + samples[i] + " has allele " + std::to_string(allele) +
                           " in GT; expected 0 to " + std::to_string(n_allele - 1) + " (REF and " +
                           std::to_string(n_allele - 1) + " ALT)");
        }
        ++present;
      }
      ++size;
    }
    if (size == 2) {
      for (int k = 0; k < 2; ++k) {
        const int32_t value = call[k];
        if (value == bcf_int32_missing || bcf_gt_is_missing(value)) continue;
        alleles[2 * i + static_cast<std::size_t>(k)] = map[static_cast<std::size_t>(bcf_gt_allele(value))];
      }
      if (present == 2) {
        any_complete = true;
        const bool phased_call = bcf_gt_is_phased(call[1]) != 0;
        all_phased = all_phased && phased_call;
        if (!phased_call && options.phasing == Phasing::YES && alleles[2 * i] != alleles[2 * i + 1]) {
          throw InputError(where() + "sample " + samples[i] +
                           " has an unphased heterozygous call in GT; expected phased calls such as "
                           "0|1 with --phased=yes (--phased=auto reads such a site as unphased)");
        }
        continue;
      }
      if (present == 1) ++half_missing;
    } else if (present > 0) {
      std::uint64_t& calls = size == 1 ? haploid : polyploid;
      std::string& first = size == 1 ? first_haploid : first_polyploid;
      if (calls++ == 0) first = place() + ", sample " + samples[i];
    }
    ++incomplete;
  }

  // The alleles observed, and their frequencies, in the calls of both alleles.
  allele_copies.assign(n_names, 0);
  if (n_names == 2) {
    // The copies of allele 1 are the sum of the typed calls' alleles: no
    // store per allele, each waiting for the one before.
    std::uint64_t typed = 0, ones = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t first = site.alleles[2 * i], second = site.alleles[2 * i + 1];
      const bool both = first != MISSING_ALLELE && second != MISSING_ALLELE;
      typed += both;
      ones += both ? first + second : 0;
    }
    allele_copies[0] = 2 * typed - ones;
    allele_copies[1] = ones;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t first = site.alleles[2 * i], second = site.alleles[2 * i + 1];
      if (first == MISSING_ALLELE || second == MISSING_ALLELE) continue;
      ++allele_copies[first];
      ++allele_copies[second];
    }
  }
  std::uint64_t observed = 0, copies = 0, most = 0;
  for (const std::uint64_t c : allele_copies) {
    observed += c > 0;
    copies += c;
    most = std::max(most, c);
  }
  // One allele is the least a site has: --min-alleles 1 keeps every site, a
  // site without a typed call too, as its names alone would.
  if (options.min_alleles > 1 && observed < static_cast<std::uint64_t>(options.min_alleles)) {
    return skip(counts.skipped_min_alleles, [&] { return fewer_alleles(); });
  }
  if (static_cast<double>(incomplete) > options.max_missing * static_cast<double>(n)) {
    return skip(counts.skipped_max_missing, [&] {
      return std::to_string(incomplete) + " of its " + std::to_string(n) +
             " individuals are not fully typed, more than --max-missing " + option_number(options.max_missing) +
             " allows";
    });
  }
  // The minor allele frequency of a site of several alleles is that of all
  // but its most frequent allele; a site without typed calls has none.
  if (options.maf > 0 && (copies == 0 || static_cast<double>(copies - most) / static_cast<double>(copies) < options.maf)) {
    return skip(counts.skipped_maf, [&] {
      return "its minor allele frequency among the individuals kept is below --maf " + option_number(options.maf);
    });
  }

  set_place(site);
  switch (options.phasing) {
    case Phasing::AUTO: site.phased = any_complete && all_phased; break;
    case Phasing::YES: site.phased = true; break;
    case Phasing::NO: site.phased = false; break;
  }

  ++counts.sites_kept;
  if (!with_genotypes) {
    site.alleles.clear();
    site.bit_planes.clear();
    return true;
  }
  if (site.phased) ++counts.phased_sites;
  counts.half_missing_calls += half_missing;
  if (counts.haploid_calls == 0) counts.first_haploid = first_haploid;
  if (counts.polyploid_calls == 0) counts.first_polyploid = first_polyploid;
  counts.haploid_calls += haploid;
  counts.polyploid_calls += polyploid;
  const std::size_t merged = static_cast<std::size_t>(n_allele) - n_names;
  counts.merged_alleles += merged;
  if (merged > 0) ++counts.sites_with_merges;
  if (options.bit_planes) {
    prepare_bit_planes(site);
  } else {
    site.bit_planes.clear();
  }
  return true;
}

VcfReader::VcfReader(const std::string& path, const VcfOptions& options) : state_(std::make_unique<State>()) {
  if (!(options.max_missing >= 0.0 && options.max_missing <= 1.0)) {
    throw std::invalid_argument("--max-missing must lie between 0 and 1");
  }
  if (!(options.maf >= 0.0 && options.maf <= 1.0)) throw std::invalid_argument("--maf must lie between 0 and 1");
  State& s = *state_;
  s.path = path;
  s.options = options;
  s.open();
  s.check_header();
  s.select_samples();
  if (!options.regions.empty()) s.prepare_regions();
}

VcfReader::~VcfReader() = default;

const std::vector<std::string>& VcfReader::samples() const { return state_->samples; }

const VcfCounts& VcfReader::counts() const { return state_->counts; }

const std::unordered_map<std::string, std::string>& VcfReader::skipped_sites() const {
  return state_->skipped_sites;
}

bool VcfReader::next(LocusData& site) {
  while (state_->read_record()) {
    if (state_->fill_site(site, true)) return true;
  }
  return false;
}

bool VcfReader::next_position(LocusData& site) {
  while (state_->read_record()) {
    if (state_->fill_site(site, false)) return true;
  }
  return false;
}

bool is_vcf_file(const std::string& path) {
  hFILE* handle = hopen(path.c_str(), "r");
  if (!handle) return false;
  htsFormat format;
  const bool is_vcf = hts_detect_format(handle, &format) == 0 && (format.format == vcf || format.format == bcf);
  if (hclose(handle) != 0) return false;
  return is_vcf;
}

Dataset read_vcf(const std::string& path, const VcfOptions& options, VcfCounts* counts) {
  VcfReader reader(path, options);
  Dataset data;
  data.source = path;
  data.individual_ids = reader.samples();
  LocusData site;
  while (reader.next(site)) data.loci.push_back(site);
  if (counts != nullptr) *counts = reader.counts();
  return data;
}

}  // namespace hapdis
