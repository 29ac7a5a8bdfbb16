// Shard manifests as JSON (nlohmann::json), read strictly: every field
// present with its type, nothing else taken on trust.
#include "run/manifest.h"

#include <htslib/hts.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model/input_error.h"
#include "model/message.h"
#include "output/table_writer.h"

namespace hapdis {

namespace {

using ordered_json = nlohmann::ordered_json;

// A manifest is a few hundred bytes; anything much larger is not one.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1} << 20;

// Wraps one JSON object and turns its fields into typed values, where a missing field, a wrong
// type or a value out of range ends in fail(). parse_manifest makes one for the manifest itself
// and another for each nested object, all with the same name, so that an error inside "window"
// still names the manifest's file. It holds references alone: the JSON and the name must outlive
// it.
class FieldReader {
 public:
  FieldReader(const ordered_json& json, const std::string& name) : json_(json), name_(name) {}

  // Here null counts as present: the key must exist, and a caller that allows null asks the
  // returned value itself. The reference points into the parsed JSON.
  const ordered_json& field(const char* key) const {
    const auto it = json_.find(key);
    if (it == json_.end()) fail(std::string("has no field \"") + key + "\"");
    return *it;
  }
  const ordered_json& field_or_null(const char* key) const {
    // Static, since the caller gets a reference that must stay valid after the return.
    static const ordered_json null_value = nullptr;
    const auto it = json_.find(key);
    return it == json_.end() ? null_value : *it;
  }
  std::string text(const char* key) const {
    const ordered_json& value = field(key);
    if (!value.is_string()) fail(std::string("field \"") + key + "\" is not a string");
    return value.get<std::string>();
  }
  // A string, or null for none (returned as the empty string).
  std::string optional_text(const char* key) const {
    // Through field(), so that a missing key is still an error and null alone stands for none.
    if (field(key).is_null()) return {};
    return text(key);
  }
  std::uint64_t count(const char* key) const {
    const ordered_json& value = field(key);
    // The JSON library keeps a whole number without a sign as unsigned, so -1, 3.0 and "3" are all
    // refused here.
    if (!value.is_number_unsigned()) {
      fail(std::string("field \"") + key + "\" is not a whole number of 0 or more");
    }
    return value.get<std::uint64_t>();
  }
  std::size_t size(const char* key) const {
    const std::uint64_t value = count(key);
    // A quarter of the range leaves room to add two such values without wrapping round: with a
    // 64-bit size_t the largest accepted is 2^62 - 1, and the sum of two stays below 2^63.
    if (value > std::numeric_limits<std::size_t>::max() / 4) {
      fail(std::string("field \"") + key + "\" is too large");
    }
    return static_cast<std::size_t>(value);
  }
  bool flag(const char* key) const {
    const ordered_json& value = field(key);
    if (!value.is_boolean()) fail(std::string("field \"") + key + "\" is not true or false");
    return value.get<bool>();
  }
  // A table's size and CRC-32 (fields PREFIX_bytes and PREFIX_crc32), both
  // null for none.
  std::optional<TableChecksum> checksum(const std::string& prefix) const {
    // The prefix "pairs_table" reads "pairs_table_bytes" and "pairs_table_crc32", the keys
    // manifest_json writes.
    const std::string bytes_key = prefix + "_bytes", crc_key = prefix + "_crc32";
    const bool no_bytes = field(bytes_key.c_str()).is_null(), no_crc = field(crc_key.c_str()).is_null();
    if (no_bytes && no_crc) return std::nullopt;
    if (no_bytes != no_crc) fail("gives one of \"" + bytes_key + "\" and \"" + crc_key + "\" without the other");
    TableChecksum sum;
    sum.bytes = count(bytes_key.c_str());
    const std::string crc = text(crc_key.c_str());
    // The exact form crc32_hex writes. The check also keeps stoul below from throwing or from
    // stopping at a bad character halfway: eight hex digits reach at most ffffffff, which fits 32
    // bits.
    if (crc.size() != 8 || crc.find_first_not_of("0123456789abcdef") != std::string::npos) {
      fail("field \"" + crc_key + "\" is \"" + crc + "\", not 8 lowercase hex digits");
    }
    sum.crc32 = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
    return sum;
  }
  // Locus 1, locus 2 and group of a pair, or null for none.
  std::optional<PairKey> pair_key(const char* key) const {
    const ordered_json& value = field(key);
    if (value.is_null()) return std::nullopt;
    // The size is tested before the cells, and the cells before the conversion to PairKey, so that
    // a wrong shape gives this message and not an exception of the JSON library.
    if (!value.is_array() || value.size() != 3 ||
        !std::all_of(value.begin(), value.end(), [](const ordered_json& cell) { return cell.is_string(); })) {
      fail(std::string("field \"") + key + "\" is neither null nor three strings (locus1, locus2, group)");
    }
    return value.get<PairKey>();
  }
  // Refuses a run of `count` items from `first` that does not lie within a
  // run of `in_run`: "says WHAT A to B of a run of N".
  void check_within(const std::string& what, std::size_t first, std::size_t count, std::size_t in_run) const {
    // Compares by subtraction, as first + count could wrap round; in_run - first cannot, since the
    // first test has already refused first > in_run. Of a run of 10, first 8 with count 2 passes
    // (2 > 2 is false) and count 3 fails. An empty run at the very end, first 10 with count 0,
    // passes.
    if (first > in_run || count > in_run - first) {
      fail("says " + what + " " + std::to_string(first) + " to " + std::to_string(first + count) + " of a run of " +
           std::to_string(in_run));
    }
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw InputError(message_at({.file = name_}) + "the shard manifest " + what);
  }

 private:
  const ordered_json& json_;
  const std::string& name_;
};

}  // namespace

std::string manifest_path(const std::string& pairs_table) { return pairs_table + ".manifest.json"; }

// Builds the fields in an ordered_json, which keeps them in the order they are added, and then
// lays out the text by hand. Whatever is absent is written as null under its key, except
// "loci_tables", which is left out; parse_manifest relies on this to tell a value that does not
// exist from a field that was lost.
std::string manifest_json(const ShardManifest& m) {
  // Made an object from the start: without options a default value would be written as null, which
  // parse_manifest refuses for "options".
  ordered_json options = ordered_json::object();
  for (const auto& [name, value] : m.options) options[name] = value ? ordered_json(*value) : ordered_json(nullptr);
  ordered_json window = nullptr;
  // With one bound the other is written as null inside the object; with neither, the window itself
  // is null. parse_manifest refuses an object whose two bounds are both null.
  if (m.window_bases || m.window_sites) {
    window = {{"bases", m.window_bases ? ordered_json(*m.window_bases) : ordered_json(nullptr)},
              {"sites", m.window_sites ? ordered_json(*m.window_sites) : ordered_json(nullptr)}};
  }
  ordered_json site_range = nullptr;
  if (m.site_range) {
    site_range = {{"sites_in_run", m.site_range->sites_in_run},
                  {"first_site", m.site_range->first_site},
                  {"sites", m.site_range->sites}};
  }
  // The two halves of a checksum are written from the same optional, so they are both null or both
  // set, as FieldReader::checksum demands.
  const auto checksum_bytes = [](const std::optional<TableChecksum>& sum) {
    return sum ? ordered_json(sum->bytes) : ordered_json(nullptr);
  };
  const auto checksum_crc = [](const std::optional<TableChecksum>& sum) {
    return sum ? ordered_json(crc32_hex(sum->crc32)) : ordered_json(nullptr);
  };
  const auto key = [](const std::optional<PairKey>& pair) { return pair ? ordered_json(*pair) : ordered_json(nullptr); };
  // An empty name becomes null, and FieldReader::optional_text turns null back into the empty
  // string.
  const auto name_or_null = [](const std::string& name) {
    return name.empty() ? ordered_json(nullptr) : ordered_json(name);
  };
  ordered_json json = {
      {"program", m.program},
      {"input", m.input},
      {"input_md5", m.input_md5},
      {"input_bytes", m.input_bytes},
      {"options", options},
      {"table_format", m.table_format},
      {"window", window},
      {"site_range", site_range},
      {"shard", m.shard},
      {"shards", m.shards},
      {"pairs_in_run", m.pairs_in_run},
      {"first_pair", m.first_pair},
      {"pairs", m.pairs},
      {"pairs_table", m.pairs_table},
      {"pairs_table_bytes", checksum_bytes(m.pairs_table_checksum)},
      {"pairs_table_crc32", checksum_crc(m.pairs_table_checksum)},
      {"first_pair_key", key(m.first_pair_key)},
      {"last_pair_key", key(m.last_pair_key)},
      {"alleles_table", m.alleles_table.empty() ? ordered_json(nullptr) : ordered_json(m.alleles_table)},
      {"allele_rows", m.allele_rows},
      {"alleles_table_bytes", checksum_bytes(m.alleles_table_checksum)},
      {"alleles_table_crc32", checksum_crc(m.alleles_table_checksum)},
  };
  // Only a shard with loci tables has the field: older shards' manifests read the same.
  if (const std::optional<ShardLociTables>& l = m.loci_tables) {
    json["loci_tables"] = {
        {"loci_in_run", l->loci_in_run},
        {"first_locus", l->first_locus},
        {"loci", l->loci},
        {"loci_table", name_or_null(l->loci_table)},
        {"loci_rows", l->loci_rows},
        {"loci_table_bytes", checksum_bytes(l->loci_table_checksum)},
        {"loci_table_crc32", checksum_crc(l->loci_table_checksum)},
        {"genotype_table", name_or_null(l->genotype_table)},
        {"genotype_rows", l->genotype_rows},
        {"genotype_table_bytes", checksum_bytes(l->genotype_table_checksum)},
        {"genotype_table_crc32", checksum_crc(l->genotype_table_checksum)},
    };
  }
  // Added after the optional loci tables, so that it is the last field with or without them.
  json["completed"] = m.completed;
  // A file name or option value that is not UTF-8 is shown with U+FFFD in
  // place of its bad bytes, as JSON can hold nothing else.
  // One field a line, a pair's names on one line too.
  std::string text = "{";
  for (auto field = json.begin(); field != json.end(); ++field) {
    const bool pair = field.key() == "first_pair_key" || field.key() == "last_pair_key";
    // An indent of -1 puts the value on one line, such as ["L1","L2","NA"]; an indent of 2 spreads
    // objects over several. The replace handler matters: the library's default throws on bytes
    // that are not UTF-8.
    std::string value = field.value().dump(pair ? -1 : 2, ' ', false, ordered_json::error_handler_t::replace);
    // Shifts the lines of a nested value two columns right, to stand under its key. Line breaks
    // inside strings are escaped by dump, so only those of the layout are found. The step of 3
    // skips the break and the two spaces just put in; searching again from the same place would
    // find the same break for ever.
    for (std::size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 3)) {
      value.replace(at, 1, "\n  ");
    }
    text += (field == json.begin() ? "\n  " : ",\n  ") + ordered_json(field.key()).dump() + ": " + value;
  }
  return text + "\n}\n";
}

// Reads the fields in about the order manifest_json writes them and checks them against one
// another as soon as both sides are known. The first fault found throws, so a returned manifest
// has passed each test below. A change to a field here needs the same change in manifest_json.
ShardManifest parse_manifest(const std::string& text, const std::string& name) {
  ordered_json json;
  try {
    json = ordered_json::parse(text);
  } catch (const ordered_json::exception& error) {
    // A syntax error or a number beyond a double; the library's message names
    // the byte where reading stopped.
    std::string why = error.what();
    const std::size_t tag_end = why.find("] ");
    if (why.starts_with("[json.exception.") && tag_end != std::string::npos) why = why.substr(tag_end + 2);
    throw InputError(message_at({.file = name}) + "not a shard manifest (" + why + ")");
  }
  // Made before the test for an object so that its fail() can word that error too; the fields are
  // looked up only after the test.
  const FieldReader read(json, name);
  if (!json.is_object()) read.fail("is not a JSON object");
  ShardManifest m;
  m.program = read.text("program");
  m.input = read.text("input");
  m.input_md5 = read.text("input_md5");
  m.input_bytes = read.count("input_bytes");
  const ordered_json& options = read.field("options");
  if (!options.is_object()) read.fail("field \"options\" is not an object");
  // Options keep the order of the text. Null becomes std::nullopt, which stays distinct from an
  // option given as the empty string.
  for (const auto& [option, value] : options.items()) {
    if (value.is_null()) {
      m.options.emplace_back(option, std::nullopt);
    } else if (value.is_string()) {
      m.options.emplace_back(option, value.get<std::string>());
    } else {
      read.fail("option \"" + option + "\" is neither a string nor null");
    }
  }
  m.table_format = read.text("table_format");
  if (m.table_format != "tsv" && m.table_format != "jsonl") {
    read.fail("field \"table_format\" is \"" + m.table_format + "\", not tsv or jsonl");
  }
  // Shards written before windowed runs were split by sites have neither
  // field; they read as null, as such a shard's are.
  const ordered_json& window = read.field_or_null("window");
  if (!window.is_null()) {
    if (!window.is_object()) read.fail("field \"window\" is neither an object nor null");
    const FieldReader bounds(window, name);
    if (!bounds.field("bases").is_null()) {
      const ordered_json& bases = bounds.field("bases");
      // window_bases is a signed 64-bit number: the bound of 2^62 keeps the cast below from
      // turning a huge value negative.
      if (!bases.is_number_unsigned() || bases.get<std::uint64_t>() > std::uint64_t{1} << 62) {
        read.fail("field \"window\" has \"bases\" that are not a whole number of 0 or more");
      }
      m.window_bases = static_cast<std::int64_t>(bases.get<std::uint64_t>());
    }
    if (!bounds.field("sites").is_null()) m.window_sites = bounds.count("sites");
    if (!m.window_bases && !m.window_sites) read.fail("field \"window\" bounds neither bases nor sites");
  }
  const ordered_json& site_range = read.field_or_null("site_range");
  if (!site_range.is_null()) {
    if (!site_range.is_object()) read.fail("field \"site_range\" is neither an object nor null");
    // Site ranges belong to windowed runs, so the window has to be read before this point.
    if (!m.window_bases && !m.window_sites) read.fail("has a \"site_range\" without a \"window\"");
    const FieldReader range(site_range, name);
    ShardSiteRange sites;
    sites.sites_in_run = range.count("sites_in_run");
    sites.first_site = range.count("first_site");
    sites.sites = range.count("sites");
    read.check_within("its first sites are", sites.first_site, sites.sites, sites.sites_in_run);
    m.site_range = sites;
  }
  m.shard = read.size("shard");
  m.shards = read.size("shards");
  // Shards count from 1. This also refuses "shards" of 0, as no shard number is both at least 1
  // and at most 0.
  if (m.shard < 1 || m.shard > m.shards) {
    read.fail("says shard " + std::to_string(m.shard) + " of " + std::to_string(m.shards));
  }
  m.pairs_in_run = read.size("pairs_in_run");
  m.first_pair = read.size("first_pair");
  m.pairs = read.size("pairs");
  read.check_within("it holds pairs", m.first_pair, m.pairs, m.pairs_in_run);
  m.pairs_table = read.text("pairs_table");
  if (m.pairs_table.empty()) read.fail("field \"pairs_table\" is empty");
  // Without its tables' checksums the merge cannot tell a table cut or
  // swapped after the run from the one written: such a shard is run again.
  if (json.find("pairs_table_crc32") == json.end()) {
    read.fail("was written by an older hapdis-scan, without the sizes and checksums of its tables; "
              "run the shard again");
  }
  m.pairs_table_checksum = read.checksum("pairs_table");
  m.first_pair_key = read.pair_key("first_pair_key");
  m.last_pair_key = read.pair_key("last_pair_key");
  if (m.first_pair_key.has_value() != m.last_pair_key.has_value()) {
    read.fail("gives one of \"first_pair_key\" and \"last_pair_key\" without the other");
  }
  // The reverse, pairs without their first and last key, is refused only for a completed shard,
  // further down: before that the keys may not be known.
  if (m.first_pair_key && m.pairs == 0) read.fail("names a first and last pair of a shard without pairs");
  m.alleles_table = read.optional_text("alleles_table");
  m.allele_rows = read.size("allele_rows");
  m.alleles_table_checksum = read.checksum("alleles_table");
  if (m.alleles_table_checksum && m.alleles_table.empty()) {
    read.fail("gives the size and checksum of an alleles table it does not name");
  }
  const ordered_json& loci_tables = read.field_or_null("loci_tables");
  if (!loci_tables.is_null()) {
    if (!loci_tables.is_object()) read.fail("field \"loci_tables\" is neither an object nor null");
    // Reads the nested object; the checks that word their errors for the manifest as a whole go on
    // using the outer reader.
    const FieldReader tables(loci_tables, name);
    ShardLociTables l;
    l.loci_in_run = tables.count("loci_in_run");
    l.first_locus = tables.count("first_locus");
    l.loci = tables.count("loci");
    read.check_within("its loci tables hold loci", l.first_locus, l.loci, l.loci_in_run);
    l.loci_table = tables.optional_text("loci_table");
    l.loci_rows = tables.count("loci_rows");
    l.loci_table_checksum = tables.checksum("loci_table");
    l.genotype_table = tables.optional_text("genotype_table");
    l.genotype_rows = tables.count("genotype_rows");
    l.genotype_table_checksum = tables.checksum("genotype_table");
    if (l.loci_table.empty() && l.genotype_table.empty()) read.fail("field \"loci_tables\" names no table");
    // Tests a checksum without a table. A table without its checksum is allowed here, since that
    // is how a shard that has not completed looks; the test under "completed" refuses it there.
    if ((l.loci_table_checksum && l.loci_table.empty()) || (l.genotype_table_checksum && l.genotype_table.empty())) {
      read.fail("gives the size and checksum of a loci table it does not name");
    }
    m.loci_tables = l;
  }
  m.completed = read.flag("completed");
  // A completed shard owes a checksum for each table it names and, if it holds pairs, their first
  // and last key. A shard that is not completed may lack them and still parses, so a caller must
  // look at the flag itself.
  if (m.completed) {
    if (m.loci_tables && ((!m.loci_tables->loci_table.empty() && !m.loci_tables->loci_table_checksum) ||
                          (!m.loci_tables->genotype_table.empty() && !m.loci_tables->genotype_table_checksum))) {
      read.fail("of a completed shard gives no size and checksum of its loci tables");
    }
    if (!m.pairs_table_checksum) read.fail("of a completed shard gives no size and checksum of its pairs table");
    if (!m.alleles_table.empty() && !m.alleles_table_checksum) {
      read.fail("of a completed shard gives no size and checksum of its alleles table");
    }
    if (m.pairs > 0 && !m.first_pair_key) read.fail("of a completed shard names no first and last pair");
  }
  return m;
}

ShardManifest read_manifest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw InputError(message_at({.file = path}) + "cannot open the shard manifest: " + std::strerror(errno));
  }
  // Room for one byte more than the limit: that byte tells a file of exactly 1 MiB, which is
  // accepted, from a larger one, without reading the larger one whole.
  std::string text(MAX_MANIFEST_BYTES + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets the stream's end and fail bits, which is the usual case here; only bad()
  // means that reading failed. gcount below then gives the true length.
  if (file.bad()) throw InputError(message_at({.file = path}) + "cannot read the shard manifest");
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > MAX_MANIFEST_BYTES) {
    throw InputError(message_at({.file = path}) + "not a shard manifest (larger than 1 MiB)");
  }
  return parse_manifest(text, path);
}

// Writes the text to PATH.partial and renames it to PATH once it is flushed and closed, so a
// reader sees the earlier manifest, or none, until the new one is whole. Both names lie in the
// same folder, which keeps the rename within one file system. Two writers of the same path would
// share the temporary file.
void write_manifest(const std::string& path, const ShardManifest& manifest) {
  const std::string text = manifest_json(manifest);
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) throw WriteError("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The call stands before "&& ok" so that it runs even after a failed write; the same order below
  // makes sure the file is closed in either case.
  ok = std::fflush(file) == 0 && ok;
  const int error = errno;
  ok = std::fclose(file) == 0 && ok;
  // A failed write short-circuits the rename, so an incomplete file does not take the manifest's
  // place.
  if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
    // With ok set it was the rename that failed, and errno is its own. It is copied before
    // std::remove, which may change errno.
    const int why = ok ? errno : error;
    std::remove(partial.c_str());
    throw WriteError("cannot write " + path + ": " + std::strerror(why));
  }
}

// Feeds the file to the digest in pieces of 1 MiB, so memory does not grow with the input, and
// counts the bytes on the way: the size and the checksum come from the same reading. The two
// unique_ptrs close the file and free the digest on the throwing paths too.
std::pair<std::string, std::uint64_t> file_md5(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    throw InputError(message_at({.file = path}) + "cannot open: " + std::strerror(errno));
  }
  std::unique_ptr<hts_md5_context, void (*)(hts_md5_context*)> md5(hts_md5_init(), hts_md5_destroy);
  if (!md5) throw std::bad_alloc();
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t bytes = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    hts_md5_update(md5.get(), buffer.data(), static_cast<unsigned long>(got));
    bytes += got;
    // A short read means the end or an error; ferror after the loop tells which. A file whose size
    // is a multiple of the buffer takes one more read of 0 bytes, which adds nothing to the
    // digest.
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get()) != 0) {
    throw InputError(message_at({.file = path}) + "cannot read: " + std::strerror(errno));
  }
  unsigned char digest[16];
  hts_md5_final(digest, md5.get());
  // 32 hex digits and the closing NUL.
  char hex[33];
  hts_md5_hex(hex, digest);
  return {hex, bytes};
}

// Works as file_md5 does, with zlib's running CRC in place of the digest. It reads the bytes as
// they lie on disk, without unpacking a .gz.
TableChecksum file_checksum(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    throw InputError(message_at({.file = path}) + "cannot open: " + std::strerror(errno));
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  TableChecksum sum;
  // With a null buffer zlib returns the CRC's starting value; an empty file keeps it, with a size
  // of 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
    sum.bytes += got;
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get()) != 0) {
    throw InputError(message_at({.file = path}) + "cannot read: " + std::strerror(errno));
  }
  sum.crc32 = static_cast<std::uint32_t>(crc);
  return sum;
}

// Pads with zeros on the left: 0x1a2b gives "00001a2b". FieldReader::checksum accepts exactly
// eight digits, so the padding is part of the format.
std::string crc32_hex(std::uint32_t crc) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
  return hex;
}

}  // namespace hapdis
