// One pair's input from two two-allele sites of 2,000 individuals (5 %
// of the calls missing): the walk over every individual's alleles against
// the popcounts of the sites' bit planes, unphased and phased; and the
// unphased pair's analysis, in full (converged EM) and in closed form.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/pair_analysis.h"
#include "core/two_allele_bits.h"
#include "core/two_allele_ld.h"
#include "model/dataset.h"
#include "scan/pair_input.h"

namespace {

// The seed is a constant, so each call in a run builds the same data and both benchmarks measure
// the same two sites. The sites are drawn independently of each other, so any association between
// them is chance.
hapdis::Dataset two_sites(std::size_t individuals) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> uniform(0, 1);
  hapdis::Dataset data;
  data.source = "bench";
  for (std::size_t i = 0; i < individuals; ++i) data.individual_ids.push_back("s" + std::to_string(i));
  for (const double p : {0.3, 0.6}) {
    hapdis::LocusData locus;
    locus.name = "snp" + std::to_string(data.loci.size());
    locus.allele_names = {"A", "G"};
    locus.phased = true;
    for (std::size_t i = 0; i < individuals; ++i) {
      // Drawn once per individual, outside the loop over copies, so a call is missing in both
      // alleles or in neither.
      const bool missing = uniform(random) < 0.05;
      for (int copy = 0; copy < 2; ++copy) {
        // Individual i's alleles land at 2i and 2i + 1. Index 1 is "G", so p is the expected
        // frequency of G among the called alleles: 0.3 at snp0, 0.6 at snp1.
        locus.alleles.push_back(missing ? hapdis::MISSING_ALLELE : uniform(random) < p ? 1u : 0u);
      }
    }
    // Has to follow the loop above, since the planes are made from the finished alleles.
    hapdis::prepare_bit_planes(locus);
    data.loci.push_back(std::move(locus));
  }
  return data;
}

void BM_PairInput(benchmark::State& bench) {
  const hapdis::Dataset data = two_sites(2000);
  const bool phased = bench.range(0) != 0, planes = bench.range(1) != 0;
  hapdis::PairInput input;
  for (auto _ : bench) {
    // The last argument is the inverse of planes: true asks for the walk over the individuals.
    hapdis::build_pair_input(data, {0, 1, hapdis::ALL_GROUPS}, phased, input, !planes);
    benchmark::DoNotOptimize(input.n_complete);
  }
  bench.SetLabel(std::string(phased ? "phased" : "unphased") + (planes ? ", bit planes" : ", walk"));
}
// Four runs: the first argument selects phased, the second the bit planes, so {1, 0} is the phased
// walk.
BENCHMARK(BM_PairInput)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_UnphasedAnalysis(benchmark::State& bench) {
  const hapdis::Dataset data = two_sites(2000);
  hapdis::PairInput input;
  hapdis::build_pair_input(data, {0, 1, hapdis::ALL_GROUPS}, false, input, false);
  // Counted before the timed loop, as is the table below, so neither timing includes preparing its
  // input.
  const std::array<std::uint64_t, 9> count =
      hapdis::two_allele_genotype_counts(data.loci[0].bit_planes, data.loci[1].bit_planes);
  const hapdis::GenotypeTable table{input.k1(), input.k2(), input.rows, input.columns, nullptr,
                                    input.columns.size(), input.cells, input.cell_counts};
  hapdis::Workspace workspace;
  const bool closed_form = bench.range(0) != 0;
  for (auto _ : bench) {
    if (closed_form) {
      benchmark::DoNotOptimize(hapdis::two_allele_ld(count).r2);
    } else {
      benchmark::DoNotOptimize(hapdis::analyse_genotypes(table, hapdis::EmSettings{}, workspace).pairs.data());
    }
  }
  bench.SetLabel(closed_form ? "r2 and D' in closed form" : "full analysis, converged EM");
}
BENCHMARK(BM_UnphasedAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
