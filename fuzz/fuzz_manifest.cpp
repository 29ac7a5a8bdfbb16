// libFuzzer target: arbitrary bytes read as a shard manifest. An InputError
// naming the file on one line is an ordinary outcome; a crash, a sanitizer
// report, an uncaught exception, a manifest accepted that breaks its own
// rules (shard outside 1..N, pairs beyond the run) or one that does not read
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
