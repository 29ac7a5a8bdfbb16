// Micro-benchmarks of the heavy steps: the record and table scanners (each next
// to the getline + sscanf way of reading the same text, the table also next to
// fscanf), the EM, the
// global D' variance, the Kullback-Leibler sum and the chi-square tails. The data are drawn from the
// same haplotype model as the whole-run inputs of run_bench.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "baseline/baseline_em.h"
#include "baseline/baseline_reader.h"
#include "core/analysis_steps.h"
#include "core/tail_probability.h"
#include "io/line_reader.h"
#include "formats/pair_file.h"
#include "formats/scanf_number.h"
#include "synthetic.h"

namespace {

using namespace hapdis;

// The text builder and the rate counters share this number, so the reported records per second
// stay right when it changes.
constexpr int record_lines = 200000;
constexpr int table_rows = MAX_GENOTYPES;  // of 1275 counts each: a full 50 x 50 table

// Record lines of the 50-allele model, as the generator writes them.
const std::string& record_text() {
  // Built on the first call and kept for the run. The callers fetch it before their timed loop, so
  // drawing the records is not measured, and the fixed seed gives each benchmark the same bytes.
  static const std::string text = [] {
    synthetic::Random random(7);
    const auto h = synthetic::haplotype_model(50, 50, 0.35, random);
    const synthetic::Sampler sampler(h);
    std::string out;
    for (int n = 1; n <= record_lines; ++n) {
      const std::size_t first = sampler.draw(random), second = sampler.draw(random);
      // A haplotype index is (locus-1 allele) x 50 + (locus-2 allele), both from 0, and is written
      // from 1: index 137 gives alleles 3 and 38. The tab between the loci makes the scanners meet
      // both kinds of separator.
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
    // The size line is needed by the whole-file readers. The scanner benchmarks simply add its two
    // numbers to the sum and do not count them as items.
    std::string out = "50 50\n";
    for (int r = 0; r < table_rows; ++r) {
      for (int c = 0; c < MAX_GENOTYPES; ++c) {
        // One draw from 0 to 99 picks the kind of count: below 60 a plain 0, 60 to 94 a whole
        // number under 400, 95 and up a number with a fraction, about one in twenty.
        const std::uint32_t u = random.below(100);
        if (c != 0) out += ' ';
        if (u < 60) {
          out += '0';
        } else if (u < 95) {
          out += std::to_string(random.below(400));
        } else {
          // The fraction is not padded with zeros: draws of 12 and 5 give 12.5, not 12.05.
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

// A read stream over the bytes of a string, with no copy and no disk. The string must outlive it.
// A new one is opened in each iteration so that reading starts again at the first byte, and its
// opening and closing are part of the measured time.
struct MemoryFile {
  std::FILE* file;
  // fmemopen takes a non-const pointer, but mode "r" does not write through it, so the shared text
  // stays unchanged.
  explicit MemoryFile(const std::string& text)
      : file(fmemopen(const_cast<char*>(text.data()), text.size(), "r")) {}
  ~MemoryFile() { std::fclose(file); }
  // A copy would close the same stream a second time.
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
      // A line that does not scan ends the pass early, while the rates below are worked out from
      // the full text. The format of record_text must therefore stay one that this scanner and the
      // sscanf pattern both accept in full.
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
    // From null and 0, getline allocates the buffer itself and enlarges it when a line needs more.
    // One buffer serves all lines of a pass and is freed after the loop.
    char* line = nullptr;
    std::size_t capacity = 0;
    std::string word;
    long sum = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, memory.file)) >= 0) {
      // %s has no width limit, so the word needs room for the longest possible case, the whole
      // line and its terminating zero: a line of 20 bytes needs 21. The string only grows, so most
      // lines cost no allocation.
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
      // On "0 17 3.25 4" the first batch takes 0 and 17, the next call converts nothing,
      // scan_double takes 3.25, and the batches resume with 4. The general conversion is tried
      // only after an empty batch, and the line ends when only space is left or an item does not
      // convert.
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
  // One pass counts 1275 x 1275 = 1,625,625 items. The product starts from the 64-bit iteration
  // count, so it is formed in 64 bits throughout.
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
      // %n stores the characters used so far and is not counted in the result, hence the test for
      // 1. On "50 50" the first call uses 2 characters and the second 3, with the space; at the
      // line's end nothing converts and the loop stops.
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

// %lf skips newlines like any other space, so the table is read as one run of numbers with no line
// buffer.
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
    // mkstemp writes the final name over the X's, so this must be a writable array, and path_ can
    // be set only after the call.
    char name[] = "/tmp/hapdis-bench-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    std::FILE* file = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    // Closing writes out what is still buffered and also closes fd, so the file is complete before
    // a reader opens its path.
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
  // The switch is made on descriptor 1, not on the stream, so stdout itself stays usable. The
  // flush comes before dup2 so that text printed earlier still reaches the old destination.
  QuietStdout() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Descriptor 1 now refers to /dev/null by itself, so this one is no longer needed.
    close(null);
  }
  ~QuietStdout() {
    // What the readers printed may still be in the buffer. It must be flushed while descriptor 1
    // is /dev/null, or it would appear on the restored output.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// Whole readers on the same file: read_pair_file against getline + sscanf (and,
// for the table, fscanf).
template <PairFile (*Reader)(const char*)>
void read_whole_file(benchmark::State& bench, const std::string& text, std::int64_t items) {
  const TextFile file(text);
  // Set up outside the timed loop and undone on return, so the library can print its results as
  // usual.
  const QuietStdout quiet;
  for (auto _ : bench) {
    const PairFile input = Reader(file.path());
    benchmark::DoNotOptimize(input.alleles1);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  bench.SetItemsProcessed(bench.iterations() * items);
}

// These wrappers give the readers one signature, as the template needs: read_pair_file takes a
// stream as well, and the default argument of read_input_baseline is not part of its pointer type.
PairFile read_hapdis(const char* path) { return read_pair_file(path, stdout); }
PairFile read_baseline(const char* path) { return read_input_baseline(path); }
PairFile read_baseline_fscanf(const char* path) {
  return read_input_baseline(path, TableReader::FSCANF);
}

void BM_ReadInputRecords(benchmark::State& bench) {
  read_whole_file<read_hapdis>(bench, record_text(), record_lines);
}
BENCHMARK(BM_ReadInputRecords)->Unit(benchmark::kMillisecond);

void BM_ReadInputRecordsBaseline(benchmark::State& bench) {
  read_whole_file<read_baseline>(bench, record_text(), record_lines);
}
BENCHMARK(BM_ReadInputRecordsBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadInputTable(benchmark::State& bench) {
  read_whole_file<read_hapdis>(bench, table_text(), table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_ReadInputTable)->Unit(benchmark::kMillisecond);

void BM_ReadInputTableBaseline(benchmark::State& bench) {
  read_whole_file<read_baseline>(bench, table_text(), table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_ReadInputTableBaseline)->Unit(benchmark::kMillisecond);

// There is no such run for the records, since the TableReader choice concerns only the counts of a
// table.
void BM_ReadInputTableBaselineFscanf(benchmark::State& bench) {
  read_whole_file<read_baseline_fscanf>(bench, table_text(), table_rows * MAX_GENOTYPES);
}
BENCHMARK(BM_ReadInputTableBaselineFscanf)->Unit(benchmark::kMillisecond);

// A genotype table of individuals of the 50-allele model, with its tally (the
// allele frequencies and the EM's cells), as the analysis forms them.
struct GenotypeFixture {
  std::vector<Genotype> genotypes;
  std::vector<double> counts;
  // Built on the storage of counts, which must not be resized afterwards. A copied fixture would
  // still refer to the counts of the first.
  GenotypeTable table;
  Workspace workspace;
  GenotypeTally tally;

  explicit GenotypeFixture(int individuals) {
    // Lists (0,0), (1,0), (1,1), (2,0) and so on, 1275 in all, so genotype (high, low) stands at
    // high x (high + 1) / 2 + low. genotype_order must give these same positions, since it indexes
    // the counts below.
    for (int high = 0; high < 50; ++high) {
      for (int low = 0; low <= high; ++low) genotypes.push_back({high, low});
    }
    counts.assign(genotypes.size() * genotypes.size(), 0.0);
    synthetic::Random random(static_cast<std::uint64_t>(individuals));
    const auto h = synthetic::haplotype_model(50, 50, 0.35, random);
    const synthetic::Sampler sampler(h);
    for (int n = 0; n < individuals; ++n) {
      const std::size_t first = sampler.draw(random), second = sampler.draw(random);
      const int a1 = static_cast<int>(first / 50), a2 = static_cast<int>(second / 50);
      const int b1 = static_cast<int>(first % 50), b2 = static_cast<int>(second % 50);
      // The higher allele goes first, as in the list. Haplotypes 137 and 20 are alleles (2, 37)
      // and (0, 20): row genotype (2,0) is at 3, column genotype (37,20) at 703 + 20 = 723, so
      // cell 3 x 1275 + 723 = 4548 is raised.
      const std::size_t row = genotype_order({std::max(a1, a2), std::min(a1, a2)});
      const std::size_t column = genotype_order({std::max(b1, b2), std::min(b1, b2)});
      counts[row * genotypes.size() + column] += 1;
    }
    table = {50, 50, genotypes, genotypes, counts.data(), genotypes.size()};
    // The tally also leaves the EM's cells in the buffers of this workspace, where
    // BM_EstimateHaplotypes reads them. Another analysis must not be run on this workspace.
    tally = tally_genotypes(table, true, workspace.buffers());
  }
};

GenotypeFixture& genotype_fixture(int individuals) {
  // Only the last size is kept, because the library may call a benchmark several times while it
  // settles the iteration count. Asking for another size destroys the old fixture, so a reference
  // from an earlier call must not be used after that.
  static std::unique_ptr<GenotypeFixture> fixture;
  if (!fixture || fixture->tally.sample_size != individuals) {
    fixture = std::make_unique<GenotypeFixture>(individuals);
  }
  return *fixture;
}

void BM_EstimateHaplotypes(benchmark::State& bench) {
  GenotypeFixture& fixture = genotype_fixture(static_cast<int>(bench.range(0)));
  Workspace::Buffers& buffers = fixture.workspace.buffers();
  for (auto _ : bench) {
    // The EM works on h in place, so each iteration needs a new start from equilibrium; otherwise
    // it would go on from the previous estimate. The cost of forming the start is thus included.
    std::vector<double> h = equilibrium_frequencies(fixture.tally.alleles);
    const EmSummary em =
        estimate_haplotypes_legacy(buffers.cells, fixture.tally.sample_size, h, buffers);
    benchmark::DoNotOptimize(em.final_loglik);
  }
}
BENCHMARK(BM_EstimateHaplotypes)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

void BM_EstimateHaplotypesBaseline(benchmark::State& bench) {
  GenotypeFixture& fixture = genotype_fixture(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    // The zeros are only room for the result: the baseline sets its own equilibrium start in h.
    // Both EM benchmarks therefore time the allocation and the start as well as the passes.
    std::vector<double> h(2500);
    const EmSummary em = estimate_haplotypes_baseline(fixture.table, fixture.tally.alleles,
                                                      fixture.tally.sample_size, h);
    benchmark::DoNotOptimize(em.final_loglik);
  }
}
BENCHMARK(BM_EstimateHaplotypesBaseline)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

// The 50 x 50 estimate of a million individuals with the allele-pair pass done.
struct ReportFixture {
  PairAnalysis analysis;
  PairwiseResult pairwise;
  // Separate from the workspace of the genotype fixture, whose cells this analysis would otherwise
  // be free to overwrite.
  Workspace workspace;
  ReportFixture() {
    GenotypeFixture& genotypes = genotype_fixture(1000000);
    analysis = analyse_genotypes(genotypes.table, workspace);
    // Needs the allele and haplotype frequencies that the analysis has just set. It is done once
    // here so that the variance benchmark times the variance alone.
    pairwise = pairwise_statistics(analysis.alleles, analysis.haplotype_freq, analysis.n_haplotypes,
                                   PValueTail::LEGACY);
  }
};

ReportFixture& report_fixture() {
  // Built on the first call, which the benchmarks make before their timed loop, and then shared by
  // both of them and both sum forms.
  static ReportFixture fixture;
  return fixture;
}

// Argument 0: the report's order of additions; 1: the fast form.
SumForm form_of(const benchmark::State& bench) {
  return bench.range(0) == 0 ? SumForm::REPORT_ORDER : SumForm::FAST;
}

void BM_GlobalDprimeVariance(benchmark::State& bench) {
  ReportFixture& fixture = report_fixture();
  const PairAnalysis& a = fixture.analysis;
  for (auto _ : bench) {
    const double variance = global_dprime_variance(a.alleles, a.haplotype_freq, fixture.pairwise,
                                                   a.n_haplotypes, fixture.workspace.buffers(),
                                                   form_of(bench));
    benchmark::DoNotOptimize(variance);
  }
}
BENCHMARK(BM_GlobalDprimeVariance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_KullbackLeibler(benchmark::State& bench) {
  ReportFixture& fixture = report_fixture();
  const PairAnalysis& a = fixture.analysis;
  for (auto _ : bench) {
    const double information = kullback_leibler(a.alleles, a.haplotype_freq,
                                                 fixture.workspace.buffers(), form_of(bench));
    benchmark::DoNotOptimize(information);
  }
}
BENCHMARK(BM_KullbackLeibler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The p-values' chi-square tail, by degrees of freedom, over statistics from
// 0.05 to 400 (tails from near 1 down to 1e-88): a call each.
void BM_ChisqUpperTailAccurate(benchmark::State& state) {
  const auto df = static_cast<std::int32_t>(state.range(0));
  std::vector<double> statistics;
  for (int i = 1; i <= 8000; ++i) statistics.push_back(0.05 * i);
  for (auto _ : state) {
    // Each result is handed over separately so that no call can be dropped. One iteration makes
    // 8000 calls, so the cost of a single call is read from the items per second and not from the
    // iteration time.
    for (const double x : statistics) benchmark::DoNotOptimize(chisq_upper_tail_accurate(x, df));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(statistics.size()));
}
BENCHMARK(BM_ChisqUpperTailAccurate)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(9)->Arg(64)->Arg(65)->Arg(361);

BENCHMARK_MAIN();
