// fit_haplotypes on every locus pair of a genotype table against haplo.em's
// results for the same pairs: the loglik reached, the starts that found it,
// and the time of all pairs. Also times one large pair.
//
//   em_peers GENOTYPES.tsv HAPLOEM.tsv [--starts S] [--tol T] [--plain] [--repeat R] [--seeds N]
//
// HAPLOEM.tsv has columns locus1, locus2 and loglik (the peer's best
// estimate's loglik in this library's convention); pairs missing from it are
// fitted and timed without comparison.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/em_converge.h"
#include "core/random.h"
#include "genotype_tsv.h"

namespace {

using hapdis::bench::NamedPair;

// Maps each pair of locus names, in the order the file gives them, to the peer's loglik. A pair
// listed twice keeps its last row, and an unreadable file or an absent column ends the process
// with status 1.
std::map<std::pair<std::string, std::string>, double> read_peer(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = hapdis::bench::split_tabs(line);
  // Finds a column by its header name, so the order of the columns in the file does not matter.
  const auto column = [&](const std::string& name) {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) {
      std::fprintf(stderr, "%s has no column %s\n", path.c_str(), name.c_str());
      std::exit(1);
    }
    return static_cast<std::size_t>(at - header.begin());
  };
  const auto has = [&](const std::string& name) {
    return std::find(header.begin(), header.end(), name) != header.end();
  };
  // Looked up before any row is read, so a table without logliks stops at once.
  const std::size_t cl = column("loglik");
  // A table without locus columns holds one pair: the file's only pair.
  const bool named = has("locus1");
  std::map<std::pair<std::string, std::string>, double> peer;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = hapdis::bench::split_tabs(line);
    const std::pair<std::string, std::string> key =
        named ? std::make_pair(f[column("locus1")], f[column("locus2")]) : std::make_pair(std::string(), std::string());
    peer[key] = std::strtod(f[cl].c_str(), nullptr);
  }
  return peer;
}

// The steady clock never runs backwards, so a change of the system time cannot distort a
// measurement.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Works in two rounds over the same pairs: the first fits each pair with every seed and prints a
// row of comparison, the second repeats all fits for timing only. Rows go to stdout and the
// summary to stderr, so the table can be redirected alone. Returns 2 for bad usage.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s GENOTYPES.tsv HAPLOEM.tsv [--starts S] [--tol T] [--plain] [--repeat R] [--seeds N]\n", argv[0]);
    return 2;
  }
  hapdis::EmSettings settings;
  int repeat = 20;
  int seeds = 1;
  for (int a = 3; a < argc; ++a) {
    const std::string option = argv[a];
    if (option == "--plain") {
      settings.accelerate = false;
    } else if (a + 1 < argc && option == "--starts") {
      settings.starts = std::atoi(argv[++a]);
    } else if (a + 1 < argc && option == "--tol") {
      settings.tolerance = std::atof(argv[++a]);
    } else if (a + 1 < argc && option == "--repeat") {
      repeat = std::atoi(argv[++a]);
    } else if (a + 1 < argc && option == "--seeds") {
      seeds = std::atoi(argv[++a]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const auto loci = hapdis::bench::read_genotype_tsv(argv[1]);
  const auto peer = read_peer(argv[2]);

  struct Job {
    std::string name1, name2;
    NamedPair pair;
  };
  // The pairs are built before any clock starts, so the times cover fitting and not the
  // preparation of the cells.
  std::vector<Job> jobs;
  for (std::size_t a = 0; a < loci.size(); ++a) {
    // Starting at a + 1 takes each pair of loci once and never a locus with itself: 10 loci give
    // 45 jobs. The names keep the table's order, so a peer row with the two loci swapped is not
    // found.
    for (std::size_t b = a + 1; b < loci.size(); ++b) {
      jobs.push_back({loci[a].name, loci[b].name, hapdis::bench::pair_data(loci[a], loci[b])});
    }
  }

  std::printf("locus1\tlocus2\tn\tk1\tk2\tcells\tloglik\tpeer\tdiff\tloglik_le\tpasses\ttotal_passes\tconverged\tstarts\tbest_hits\tbest_spread\tseeds_ok\n");
  int below = 0, compared = 0, seeds_short = 0;
  // A start above any real difference, so the first comparison replaces it; with no pair compared,
  // 1e300 itself is printed.
  double worst = 1e300;
  double worst_seed = 1e300;    // the lowest loglik minus the peer's over every seed of every pair
  long seed_passes = 0;         // E-steps of every seed of every pair
  hapdis::EmWorkspace workspace;
  for (const Job& job : jobs) {
    const auto& d = job.pair.data;
    auto known = peer.find({job.name1, job.name2});
    // With a single job, a peer table without locus columns can only mean that pair.
    if (known == peer.end() && jobs.size() == 1) known = peer.find({std::string(), std::string()});
    int seeds_ok = 0;
    hapdis::EmFit fit;
    for (int s = 0; s < seeds; ++s) {
      hapdis::EmSettings run = settings;
      // The seed depends on s and the two names alone, so a pair draws the same starts wherever it
      // stands in the list.
      run.seed = hapdis::stream_seed(static_cast<std::uint64_t>(s), job.name1, job.name2, "", 0);
      const hapdis::EmFit one = hapdis::fit_haplotypes(d.cells, d.k1, d.k2, d.allele_freq1, d.allele_freq2,
                                                       d.sample_size, run, workspace);
      // The printed row and its difference come from seed 0; the other seeds count only in
      // seeds_ok, worst_seed and seed_passes.
      if (s == 0) fit = one;
      // The workspace is shared by all fits, so the passes are added up right after each one.
      for (const hapdis::EmRun& start : workspace.start_runs) seed_passes += start.passes;
      if (known != peer.end()) worst_seed = std::min(worst_seed, one.loglik - known->second);
      // Falling short by up to 1e-4 still counts as reaching the peer: against -100, a loglik of
      // -100.00005 passes and -100.001 does not.
      if (known != peer.end() && one.loglik >= known->second - 1e-4) ++seeds_ok;
    }
    long total_passes = 0;
    for (const hapdis::EmRun& one : workspace.start_runs) total_passes += one.passes;
    // Stays NaN for a pair without a peer value, which is printed but enters none of the
    // comparison totals.
    double diff = NAN;
    if (known != peer.end()) {
      diff = fit.loglik - known->second;
      ++compared;
      // The only count that decides the exit status.
      if (diff < -1e-4) ++below;
      worst = std::min(worst, diff);
      if (seeds_ok < seeds) ++seeds_short;
    }
    std::printf("%s\t%s\t%g\t%d\t%d\t%zu\t%.17g\t%.17g\t%.3g\t%.17g\t%d\t%ld\t%d\t%d\t%d\t%.3g\t%d/%d\n", job.name1.c_str(),
                job.name2.c_str(), d.sample_size, d.k1, d.k2, d.cells.size(), fit.loglik,
                known != peer.end() ? known->second : NAN, diff, fit.loglik_le, fit.passes, total_passes, fit.converged ? 1 : 0,
                fit.starts, fit.best_hits, fit.best_spread, seeds_ok, seeds);
  }

  // All pairs one after the other, as one thread of the scan would: the best of `repeat` runs.
  double best_time = 1e300;
  long passes = 0;
  // Every run repeats the same work with the same seeds, so the shortest time is the one least
  // disturbed by the rest of the machine.
  for (int r = 0; r < repeat; ++r) {
    // Reset in each run, so the reported E-steps are those of one run and not of all repeats.
    passes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Job& job : jobs) {
      const auto& d = job.pair.data;
      hapdis::EmSettings run = settings;
      // Seed 0 again, so the fits timed are the ones whose logliks were printed.
      run.seed = hapdis::stream_seed(0, job.name1, job.name2, "", 0);
      const hapdis::EmFit fit = hapdis::fit_haplotypes(d.cells, d.k1, d.k2, d.allele_freq1, d.allele_freq2,
                                                       d.sample_size, run, workspace);
      for (const hapdis::EmRun& one : workspace.start_runs) passes += one.passes;
      if (fit.loglik > 0) std::printf("?");
    }
    best_time = std::min(best_time, seconds_since(start));
  }
  // The E-steps a seed are summed over all pairs and averaged over the seeds: 9000 from 3 seeds
  // are shown as 3000.0.
  std::fprintf(stderr,
               "%zu pairs, %d compared: %d below the peer by more than 1e-4, worst difference %.3g; "
               "%d pairs where some of %d seeds fell short (the lowest of any seed %.3g, %.1f E-steps a seed)\n"
               "settings: starts %d, tolerance %g, %s; all pairs in %.4f s (best of %d), %ld E-steps\n",
               jobs.size(), compared, below, worst, seeds_short, seeds, worst_seed,
               static_cast<double>(seed_passes) / seeds, settings.starts, settings.tolerance,
               settings.accelerate ? "accelerated" : "plain", best_time, repeat, passes);
  // Status 1 means that some pair's seed 0 fit fell below the peer; pairs without a peer value and
  // shortfalls of other seeds do not change it.
  return below == 0 ? 0 : 1;
}
