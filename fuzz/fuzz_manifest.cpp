// libFuzzer target: arbitrary bytes read as a shard manifest. An InputError
// naming the file on one line is an ordinary outcome; a crash, a sanitizer
// report, an uncaught exception, a manifest accepted that breaks its own
// rules (shard outside 1..N, pairs beyond the run, a completed shard without
// its tables' checksums or its first and last pair) or one that does not read
// back the same after it is written again is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/input_error.h"
#include "fuzz_input.h"
#include "run/manifest.h"

namespace {

using fuzz::finding;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hapdis::ShardManifest manifest;
  try {
    manifest = hapdis::parse_manifest(text, "fuzz.json");
  } catch (const hapdis::InputError& error) {
    const std::string message = error.what();
    if (message.rfind("hapdis-scan: fuzz.json: ", 0) != 0) finding("a refusal that does not name the file");
    return 0;
  }
  if (manifest.shard < 1 || manifest.shard > manifest.shards) finding("a shard outside 1..N accepted");
  if (manifest.first_pair + manifest.pairs > manifest.pairs_in_run) finding("pairs beyond the run accepted");
  if (const auto& range = manifest.site_range) {
    if (range->sites > range->sites_in_run - range->first_site) finding("first sites beyond the run accepted");
    if (!manifest.window_bases && !manifest.window_sites) finding("a range of first sites without a window accepted");
  }
  if (manifest.completed && !manifest.pairs_table_checksum) finding("a completed shard without its table's checksum accepted");
  if (manifest.completed && !manifest.alleles_table.empty() && !manifest.alleles_table_checksum) {
    finding("a completed shard without its alleles table's checksum accepted");
  }
  if (manifest.alleles_table.empty() && manifest.alleles_table_checksum) finding("a checksum of no alleles table accepted");
  if (manifest.first_pair_key.has_value() != manifest.last_pair_key.has_value()) finding("a first pair without a last accepted");
  if (manifest.first_pair_key && manifest.pairs == 0) finding("pairs named for a shard without pairs accepted");
  if (manifest.completed && manifest.pairs > 0 && !manifest.first_pair_key) finding("a completed shard naming no pairs accepted");
  for (const auto& key : {manifest.first_pair_key, manifest.last_pair_key}) {
    if (key && key->size() != 3) finding("a pair of other than three names accepted");
  }
  const std::string written = hapdis::manifest_json(manifest);
  try {
    if (hapdis::manifest_json(hapdis::parse_manifest(written, "again.json")) != written) {
      finding("a manifest that does not read back the same");
    }
  } catch (const hapdis::InputError&) {
    finding("a manifest written from an accepted one is refused");
  }
  return 0;
}
