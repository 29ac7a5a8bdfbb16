// Micro-benchmarks of the heavy steps: the record and table scanners (each next
// to the getline + sscanf way of reading the same text, the table also next to
// fscanf), the EM, the
// global D' variance and the Kullback-Leibler sum. The data are drawn from the
// same haplotype model as the whole-run inputs of run_bench.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "driver/analysis_state.h"
#include "genotype/estimate_haplotypes.h"
#include "global/global_dprime.h"
#include "global/kullback_leibler.h"
#include "baseline/baseline_em.h"
#include "baseline/baseline_reader.h"
#include "input/line_reader.h"
#include "input/read_input.h"
#include "input/scan.h"
#include "report/pairwise.h"
#include "synthetic.h"

namespace {

constexpr int record_lines = 200000;
constexpr int table_rows = MAX_GENOTYPES;  // of 1275 counts each: a full 50 x 50 table

// Record lines of the 50-allele model, as the generator writes them.
const std::string& record_text() {
  static const std::string text = [] {
    synthetic::Random random(7);
    const auto h = synthetic::haplotype_model(50, 50, 0.35, random);
    const synthetic::Sampler sampler(h);
    std::string out;
    for (int n = 1; n <= record_lines; ++n) {
      const std::size_t first = sampler.draw(random), second = sampler.draw(random);
      out += "ind" + std::to_string(n) + ' ' + std::to_string(first / 50 + 1) + ' ' +
             std::to_string(second / 50 + 1) + '\t' + std::to_string(first % 50 + 1) + ' ' +
             std::to_string(second % 50 + 1) + '\n';
    }
    return out;
  }();
  return text;
}

// Lines of 1275 counts: small integers, mostly 0, and some with a fraction.
const std::string& table_text() {
  static const std::string text = [] {
    synthetic::Random random(11);
    std::string out = "50 50\n";
    for (int r = 0; r < table_rows; ++r) {
      for (int c = 0; c < MAX_GENOTYPES; ++c) {
        const std::uint32_t u = random.below(100);
        if (c != 0) out += ' ';
        if (u < 60) {
          out += '0';
        } else if (u < 95) {
          out += std::to_string(random.below(400));
        } else {
          out += std::to_string(random.below(50)) + '.' + std::to_string(random.below(100));
        }
      }
      out += '\n';
    }
    return out;
  }();
  return text;
}

// Hands a result to the benchmark library without taking the address of the
// running sum, which would keep it in memory and make every addition wait on a
// store in the timed loop.
template <typename T>
void consume(T result) {
  benchmark::DoNotOptimize(result);
}

struct MemoryFile {
  std::FILE* file;
  explicit MemoryFile(const std::string& text)
      : file(fmemopen(const_cast<char*>(text.data()), text.size(), "r")) {}
  ~MemoryFile() { std::fclose(file); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
};

void BM_RecordScanner(benchmark::State& bench) {
  const std::string& text = record_text();
  for (auto _ : bench) {
    MemoryFile memory(text);
    LineReader lines(memory.file);
    std::string_view line;
    long sum = 0;
    ScannedInt allele[4];
    while (lines.next(line)) {
      if (!scan_record_line(line, allele)) break;
      sum += allele[0].value + allele[1].value + allele[2].value + allele[3].value;
    }
    consume(sum);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * record_lines);
}
BENCHMARK(BM_RecordScanner)->Unit(benchmark::kMillisecond);

void BM_RecordSscanf(benchmark::State& bench) {
  const std::string& text = record_text();
  for (auto _ : bench) {
    MemoryFile memory(text);
    char* line = nullptr;
    std::size_t capacity = 0;
    std::string word;
    long sum = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, memory.file)) >= 0) {
      if (word.size() < static_cast<std::size_t>(length) + 1) word.resize(static_cast<std::size_t>(length) + 1);
      int a1, a2, b1, b2;
      if (std::sscanf(line, "%s %d %d %d %d", word.data(), &a1, &a2, &b1, &b2) != 5) break;
      sum += a1 + a2 + b1 + b2;
    }
    std::free(line);
    consume(sum);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * record_lines);
}
BENCHMARK(BM_RecordSscanf)->Unit(benchmark::kMillisecond);

void BM_TableScanner(benchmark::State& bench) {
  const std::string& text = table_text();
  for (auto _ : bench) {
    MemoryFile memory(text);
    LineReader lines(memory.file);
    std::string_view line;
    double sum = 0;
    double batch[256];
    while (lines.next(line)) {
      // As the reader does: the plain whole numbers in batches, any other item
      // through the general conversion.
      ScanCursor cursor = stream_cursor(line);
      for (;;) {
        const int converted = scan_whole_numbers(cursor, batch, 256);
        for (int k = 0; k < converted; ++k) sum += batch[k];
        if (converted != 0) continue;
        ScannedDouble count;
        if (only_space_left(cursor) || !scan_double(cursor, &count)) break;
        sum += count.value;
      }
    }
    consume(sum);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_TableScanner)->Unit(benchmark::kMillisecond);

// The table as a line-by-line reader takes it: each line with getline, its
// counts one by one with sscanf("%lf%n").
void BM_TableSscanf(benchmark::State& bench) {
  const std::string& text = table_text();
  for (auto _ : bench) {
    MemoryFile memory(text);
    char* line = nullptr;
    std::size_t capacity = 0;
    double sum = 0, value;
    while (getline(&line, &capacity, memory.file) >= 0) {
      const char* at = line;
      int consumed = 0;
      while (std::sscanf(at, "%lf%n", &value, &consumed) == 1) {
        sum += value;
        at += consumed;
      }
    }
    std::free(line);
    consume(sum);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_TableSscanf)->Unit(benchmark::kMillisecond);

void BM_TableFscanf(benchmark::State& bench) {
  const std::string& text = table_text();
  for (auto _ : bench) {
    MemoryFile memory(text);
    double sum = 0, value;
    while (std::fscanf(memory.file, "%lf", &value) == 1) sum += value;
    consume(sum);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_TableFscanf)->Unit(benchmark::kMillisecond);

// A file holding text, removed at exit.
class TextFile {
 public:
  explicit TextFile(const std::string& text) {
    char name[] = "/tmp/hapdis-bench-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    std::FILE* file = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  ~TextFile() { std::remove(path_.c_str()); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Standard output goes nowhere while it lives (the readers print a summary line).
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// Whole readers on the same file: read_input against getline + sscanf (and, for
// the table, fscanf), tallies and genotype-table statistics included.
template <void (*Reader)(AnalysisState&, const char*)>
void read_whole_file(benchmark::State& bench, const std::string& text, std::int64_t items) {
  static std::unique_ptr<AnalysisState> state = std::make_unique<AnalysisState>();
  const TextFile file(text);
  const QuietStdout quiet;
  for (auto _ : bench) {
    // Each run starts from the all-zero record of a new process.
    bench.PauseTiming();
    std::memset(static_cast<void*>(state.get()), 0, sizeof(AnalysisState));
    bench.ResumeTiming();
    Reader(*state, file.path());
    benchmark::DoNotOptimize(state->sample_size);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * items);
}

void BM_ReadInputRecords(benchmark::State& bench) {
  read_whole_file<read_input>(bench, record_text(), record_lines);
}
BENCHMARK(BM_ReadInputRecords)->Unit(benchmark::kMillisecond);

void read_baseline(AnalysisState& state, const char* path) { read_input_baseline(state, path); }
void read_baseline_fscanf(AnalysisState& state, const char* path) {
  read_input_baseline(state, path, TableReader::FSCANF);
}

void BM_ReadInputRecordsBaseline(benchmark::State& bench) {
  read_whole_file<read_baseline>(bench, record_text(), record_lines);
}
BENCHMARK(BM_ReadInputRecordsBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadInputTable(benchmark::State& bench) {
  read_whole_file<read_input>(bench, table_text(), table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_ReadInputTable)->Unit(benchmark::kMillisecond);

void BM_ReadInputTableBaseline(benchmark::State& bench) {
  read_whole_file<read_baseline>(bench, table_text(), table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_ReadInputTableBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadInputTableBaselineFscanf(benchmark::State& bench) {
  read_whole_file<read_baseline_fscanf>(bench, table_text(), table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_ReadInputTableBaselineFscanf)->Unit(benchmark::kMillisecond);

// A record of genotypes tallied from individuals of the 50-allele model, with
// normalised allele frequencies, as the reader leaves it.
AnalysisState& genotype_state(int individuals) {
  static std::unique_ptr<AnalysisState> state;
  static int made_for = -1;
  if (made_for == individuals) return *state;
  state = std::make_unique<AnalysisState>();
  made_for = individuals;
  synthetic::Random random(static_cast<std::uint64_t>(individuals));
  const auto h = synthetic::haplotype_model(50, 50, 0.35, random);
  const synthetic::Sampler sampler(h);
  AnalysisState& s = *state;
  s.input_kind = GENOTYPE_RECORDS;
  s.alleles1 = s.alleles2 = 50;
  for (int n = 0; n < individuals; ++n) {
    const std::size_t first = sampler.draw(random), second = sampler.draw(random);
    const int a1 = static_cast<int>(first / 50) + 1, a2 = static_cast<int>(second / 50) + 1;
    const int b1 = static_cast<int>(first % 50) + 1, b2 = static_cast<int>(second % 50) + 1;
    s.allele_freq1[static_cast<std::size_t>(a1 - 1)] += 1;
    s.allele_freq1[static_cast<std::size_t>(a2 - 1)] += 1;
    s.allele_freq2[static_cast<std::size_t>(b1 - 1)] += 1;
    s.allele_freq2[static_cast<std::size_t>(b2 - 1)] += 1;
    s.genotype_counts[static_cast<std::size_t>(genotype_index(a1, a2))]
                     [static_cast<std::size_t>(genotype_index(b1, b2))] += 1;
    s.sample_size += 1;
  }
  for (auto& f : s.allele_freq1) f = f / (2 * s.sample_size);
  for (auto& f : s.allele_freq2) f = f / (2 * s.sample_size);
  s.n_haplotypes = 2 * s.sample_size;
  return s;
}

void BM_EstimateHaplotypes(benchmark::State& bench) {
  AnalysisState& state = genotype_state(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    double initial = 0, final = 0;
    estimate_haplotypes(state, &initial, &final);
    benchmark::DoNotOptimize(final);
  }
}
BENCHMARK(BM_EstimateHaplotypes)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

void BM_EstimateHaplotypesBaseline(benchmark::State& bench) {
  AnalysisState& state = genotype_state(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    double initial = 0, final = 0;
    estimate_haplotypes_baseline(state, &initial, &final);
    benchmark::DoNotOptimize(final);
  }
}
BENCHMARK(BM_EstimateHaplotypesBaseline)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

// The 50 x 50 estimate of a million individuals with the report's pass done.
struct ReportFixture {
  std::unique_ptr<AnalysisState> owned = std::make_unique<AnalysisState>(genotype_state(1000000));
  AnalysisState& state = *owned;
  std::unique_ptr<PairwiseCells> cells = std::make_unique<PairwiseCells>();
  ReportFixture() {
    double initial = 0, final = 0;
    estimate_haplotypes(state, &initial, &final);
    compute_pairwise(state, *cells);
  }
};

ReportFixture& report_fixture() {
  static ReportFixture fixture;
  return fixture;
}

void BM_GlobalDprimeVariance(benchmark::State& bench) {
  ReportFixture& fixture = report_fixture();
  for (auto _ : bench) {
    const GlobalDprime result = compute_global_dprime(fixture.state, *fixture.cells);
    benchmark::DoNotOptimize(result.global_dprime_var);
  }
}
BENCHMARK(BM_GlobalDprimeVariance)->Unit(benchmark::kMillisecond);

void BM_KullbackLeibler(benchmark::State& bench) {
  ReportFixture& fixture = report_fixture();
  for (auto _ : bench) {
    double information = 0;
    kullback_leibler(fixture.state, &information);
    benchmark::DoNotOptimize(information);
  }
}
BENCHMARK(BM_KullbackLeibler)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
