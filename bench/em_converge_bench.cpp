// Benchmarks of the converged EM on a 50 x 50 pair drawn from haplotypes in
// linkage disequilibrium (the model of synthetic.h): the multi-start fit with
// and without SQUAREM steps, one start from linkage equilibrium, and one pass.
// Counters: E-steps per fit (passes) and cells; the label gives the loglik reached.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "core/counted_cells.h"
#include "core/em_converge.h"
#include "core/random.h"
#include "synthetic.h"

namespace {

using hapdis::testing::PairData;

// n individuals of two haplotypes each from the 50-allele model.
const PairData& pair_of(int individuals) {
  static std::map<int, PairData> made;
  auto found = made.find(individuals);
  if (found != made.end()) return found->second;
  synthetic::Random random(static_cast<std::uint64_t>(individuals) + 13);
  const std::vector<double> h = synthetic::haplotype_model(50, 50, 0.35, random);
  const synthetic::Sampler sampler(h);
  std::vector<hapdis::testing::Genotype> genotypes;
  for (int n = 0; n < individuals; ++n) {
    const std::size_t first = sampler.draw(random), second = sampler.draw(random);
    genotypes.push_back({static_cast<int>(first / 50), static_cast<int>(second / 50), static_cast<int>(first % 50),
                         static_cast<int>(second % 50)});
  }
  return made.emplace(individuals, hapdis::testing::pair_from_genotypes(50, 50, genotypes)).first->second;
}

void report(benchmark::State& bench, const hapdis::EmWorkspace& workspace, double loglik, std::size_t cells) {
  const int passes = std::accumulate(workspace.start_runs.begin(), workspace.start_runs.end(), 0,
                                     [](int sum, const hapdis::EmRun& run) { return sum + run.passes; });
  bench.counters["passes"] = passes;
  bench.counters["cells"] = static_cast<double>(cells);
  bench.SetLabel("loglik " + std::to_string(loglik));
}

// Fits the pair with the settings once per iteration and reports the fit.
void fit_repeatedly(benchmark::State& bench, const PairData& pair, const hapdis::EmSettings& settings) {
  hapdis::EmWorkspace workspace;
  double loglik = 0;
  for (auto _ : bench) {
    const hapdis::EmFit fit = hapdis::fit_haplotypes(pair.cells, pair.k1, pair.k2, pair.allele_freq1,
                                                     pair.allele_freq2, pair.sample_size, settings, workspace);
    // The fit itself is kept from being optimised away: DoNotOptimize on the
    // double it is copied to lost its value with this compiler (the label read 0).
    benchmark::DoNotOptimize(fit);
    loglik = fit.loglik;
  }
  report(bench, workspace, loglik, pair.cells.size());
}

// All starts of --em-starts (default 10), as the scan runs a pair.
void BM_FitHaplotypes(benchmark::State& bench) {
  const PairData& pair = pair_of(static_cast<int>(bench.range(0)));
  hapdis::EmSettings settings;
  settings.accelerate = bench.range(1) != 0;
  settings.seed = hapdis::stream_seed(0, "L1", "L2", "", 0);
  fit_repeatedly(bench, pair, settings);
}
BENCHMARK(BM_FitHaplotypes)
    ->ArgNames({"individuals", "accelerate"})
    ->Args({200000, 1})
    ->Args({200000, 0})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

// One start from linkage equilibrium.
void BM_OneStart(benchmark::State& bench) {
  const PairData& pair = pair_of(static_cast<int>(bench.range(0)));
  hapdis::EmSettings settings;
  settings.starts = 1;
  settings.accelerate = bench.range(1) != 0;
  fit_repeatedly(bench, pair, settings);
}
BENCHMARK(BM_OneStart)
    ->ArgNames({"individuals", "accelerate"})
    ->Args({200000, 1})
    ->Args({200000, 0})
    ->Unit(benchmark::kMillisecond);

// One E-step over the cells, with and without the loglik's logarithms.
template <bool WithLoglik>
void BM_ExpectationStep(benchmark::State& bench) {
  const PairData& pair = pair_of(200000);
  std::vector<double> h(2500);
  for (int i = 0; i < 50; ++i) {
    for (int j = 0; j < 50; ++j) {
      h[static_cast<std::size_t>(i * 50 + j)] =
          pair.allele_freq1[static_cast<std::size_t>(i)] * pair.allele_freq2[static_cast<std::size_t>(j)];
    }
  }
  std::vector<double> expected(2500);
  for (auto _ : bench) {
    std::fill(expected.begin(), expected.end(), 0.0);
    benchmark::DoNotOptimize(hapdis::expectation_step<WithLoglik>(pair.cells, h.data(), expected.data()));
    benchmark::ClobberMemory();
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(pair.cells.size()));
}
BENCHMARK(BM_ExpectationStep<true>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpectationStep<false>)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
