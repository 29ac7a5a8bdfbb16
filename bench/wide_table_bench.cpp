// Benchmark of the wide-table reader on a data set of the size users bring:
// 100,000 individuals at 20 HLA-like loci (an id, a group and 40 allele
// columns), tab-separated, plain and gzip-compressed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "formats/wide_table.h"

namespace {

constexpr int individuals = 100000;
constexpr int loci = 20;
constexpr int alleles_per_locus = 50;

// The table as text: allele names 01:01 to 50:01 drawn from a fixed
// generator, about one allele in 50 missing.
std::string table_text() {
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  };
  std::string text = "id\tpopulation";
  for (int k = 1; k <= loci; ++k) {
    text += "\tL" + std::to_string(k) + "_1\tL" + std::to_string(k) + "_2";
  }
  text += '\n';
  char allele[16];
  for (int i = 0; i < individuals; ++i) {
    text += "ind" + std::to_string(i) + (i % 2 == 0 ? "\tnorth" : "\tsouth");
    for (int c = 0; c < 2 * loci; ++c) {
      const std::uint32_t draw = next() % (alleles_per_locus * 50);
      if (draw < alleles_per_locus) {
        text += "\t****";
      } else {
        std::snprintf(allele, sizeof allele, "\t%02u:01", draw % alleles_per_locus + 1);
        text += allele;
      }
    }
    text += '\n';
  }
  return text;
}

// A temporary file holding the table, plain or gzip-compressed.
class TableFile {
 public:
  explicit TableFile(bool compressed) {
    char pattern[] = "/tmp/hapdis-wide-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = pattern;
    const std::string text = table_text();
    gzFile out = gzopen(path_.c_str(), compressed ? "wb6" : "wbT");
    if (out == nullptr || gzwrite(out, text.data(), static_cast<unsigned>(text.size())) <= 0 || gzclose(out) != Z_OK) {
      throw std::runtime_error("cannot write " + path_);
    }
    bytes_ = text.size();
  }
  ~TableFile() { std::remove(path_.c_str()); }
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;
  const std::string& path() const { return path_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::string path_;      // where the table is
  std::size_t bytes_ = 0;  // size of the uncompressed text
};

void read_table(benchmark::State& state, bool compressed) {
  const TableFile file(compressed);
  hapdis::WideTableOptions options;
  options.group_column = "population";
  for (auto _ : state) {
    const hapdis::Dataset data = hapdis::read_wide_table(file.path(), options);
    benchmark::DoNotOptimize(data.loci.data());
    if (data.individual_ids.size() != individuals || data.loci.size() != loci) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
  state.counters["rows"] = individuals;
}

void BM_read_wide_table_plain(benchmark::State& state) { read_table(state, false); }
void BM_read_wide_table_gzip(benchmark::State& state) { read_table(state, true); }

BENCHMARK(BM_read_wide_table_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_wide_table_gzip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
