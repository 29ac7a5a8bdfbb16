// The pairs of a data set, their analysis, and their run on the executor:
// chunks of consecutive pairs go through an ordered pipeline, so the output
// order is that of the list and memory holds only the chunks in flight; the
// EM starts of a pair run on every thread that is free.
#include "scan/scan.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "core/haplotype_em.h"
#include "core/random.h"
#include "scan/partial_pair.h"

namespace hapdis {

std::vector<std::uint64_t> pair_costs(const Dataset& data, const std::vector<PairJob>& jobs) {
  std::vector<std::uint64_t> in_group(data.group_names.size(), 0);
  for (const std::uint32_t g : data.group_of) ++in_group[g];
  std::vector<std::uint64_t> costs;
  costs.reserve(jobs.size());
  for (const PairJob& job : jobs) {
    const std::uint64_t individuals =
        job.group == ALL_GROUPS ? data.individual_ids.size() : in_group[job.group];
    const std::uint64_t haplotypes =
        static_cast<std::uint64_t>(data.loci[job.locus1].allele_names.size()) *
        data.loci[job.locus2].allele_names.size();
    costs.push_back(std::max<std::uint64_t>(1, individuals * haplotypes));
  }
  return costs;
}

namespace {

// Whether a pair with a compound locus lies in the window: every locus of one
// side in the window of every locus of the other, sites counted in the data
// set's order (a VCF's).
bool compound_in_window(const Dataset& data, std::size_t a, std::size_t b, const ScanWindow& window) {
  if (!window.any()) return true;
  const auto loci_of = [&](std::size_t l) {
    return data.loci[l].members.empty() ? std::vector<std::size_t>{l} : data.loci[l].members;
  };
  for (const std::size_t x : loci_of(a)) {
    for (const std::size_t y : loci_of(b)) {
      const std::size_t first = std::min(x, y), later = std::max(x, y);
      if (!in_window(window, data.loci[first].position, data.loci[later].position, later - first)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<PairJob> list_pairs(const Dataset& data, const std::vector<std::size_t>& loci,
                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                const ScanWindow& window) {
  // The listed pairs, each as (lower, higher) locus index, sorted for lookup.
  std::vector<std::pair<std::size_t, std::size_t>> listed;
  listed.reserve(pairs.size());
  for (const auto& [a, b] : pairs) listed.emplace_back(std::min(a, b), std::max(a, b));
  std::sort(listed.begin(), listed.end());
  auto wanted = [&](std::size_t a, std::size_t b) {
    return pairs.empty() ||
           std::binary_search(listed.begin(), listed.end(), std::make_pair(std::min(a, b), std::max(a, b)));
  };
  std::vector<PairJob> jobs;
  const std::uint32_t groups = static_cast<std::uint32_t>(data.group_names.size());
  // The compound loci (A~B) come after the input's: where they start in loci.
  std::size_t compounds = loci.size();
  while (compounds > 0 && !data.loci[loci[compounds - 1]].members.empty()) --compounds;
  for (std::size_t x = 0; x < loci.size(); ++x) {
    for (std::size_t y = x + 1; y < loci.size(); ++y) {
      const bool plain = data.loci[loci[x]].members.empty() && data.loci[loci[y]].members.empty();
      if (plain && !in_window(window, data.loci[loci[x]].position, data.loci[loci[y]].position, y - x)) {
        if (y >= compounds) break;
        y = compounds - 1;  // no later site of the input is in x's window; the compounds may be
        continue;
      }
      if (!plain && !compound_in_window(data, loci[x], loci[y], window)) continue;
      if (!wanted(loci[x], loci[y])) continue;
      if (share_a_locus(data, loci[x], loci[y])) continue;  // a compound locus and one of its own
      // A compound locus (A~B, after the input's loci) is the pair's first.
      const bool swap = data.loci[loci[x]].members.empty() && !data.loci[loci[y]].members.empty();
      const std::size_t first = swap ? loci[y] : loci[x], second = swap ? loci[x] : loci[y];
      if (groups == 0) {
        jobs.push_back({first, second, ALL_GROUPS});
      } else {
        for (std::uint32_t g = 0; g < groups; ++g) jobs.push_back({first, second, g});
      }
    }
  }
  check_allele_counts(data, jobs);
  return jobs;
}

namespace {

// "K1 x K2": the alleles of the pair's two loci, for messages.
std::string allele_counts(const Dataset& data, const PairJob& job) {
  return std::to_string(data.loci[job.locus1].allele_names.size()) + " x " +
         std::to_string(data.loci[job.locus2].allele_names.size());
}

// The multi-locus EM's settings for a pair, from the scan's EM settings.
HaplotypeEmSettings pair_haplotype_em(const EmSettings& settings, std::uint64_t seed) {
  HaplotypeEmSettings em;
  em.starts = settings.starts;
  em.tolerance = settings.tolerance;
  em.max_passes = settings.max_passes;
  em.seed = seed;
  // The starts of a batch on the run's free threads, as the pairs' EM's: the
  // starts draw from their own substreams, so the fit is the same on any.
  if (settings.threads != nullptr) {
    em.parallel_for = [threads = settings.threads](std::size_t n, const std::function<void(std::size_t)>& task) {
      EmScratch own;
      threads->run(static_cast<int>(n), [&](int index, EmScratch&) { task(static_cast<std::size_t>(index)); }, own);
    };
  }
  return em;
}

std::uint64_t pair_em_seed(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                           std::uint64_t stream) {
  const std::string_view group =
      job.group == ALL_GROUPS ? std::string_view{} : std::string_view(data.group_names[job.group]);
  return stream_seed(settings.em ? settings.em->seed : 0, data.loci[job.locus1].name, data.loci[job.locus2].name,
                     group, stream);
}

// Individuals, rows of genotypes, typed at a locus of side 1: those among
// which side 2's genotypes move in a permutation. One untyped at side 1 keeps
// its own, so every permuted data set has the same individuals, each side
// the same genotypes, and the same fit under linkage equilibrium.
std::vector<std::uint32_t> rows_typed_at_side1(const PairHaplotypes& pair) {
  const HaplotypeData& hd = pair.data;
  const std::size_t loci = hd.loci();
  std::vector<std::uint32_t> rows;
  for (std::size_t r = 0; r < hd.individuals(); ++r) {
    for (std::size_t l = 0; l < pair.side1; ++l) {
      const std::uint32_t* g = &hd.alleles[2 * (r * loci + l)];
      if (g[0] != UNTYPED_ALLELE && g[1] != UNTYPED_ALLELE) {
        rows.push_back(static_cast<std::uint32_t>(r));
        break;
      }
    }
  }
  return rows;
}

// A pair estimated by the multi-locus EM (a compound locus, or --partial with
// partly typed individuals): stream 0 seeds the observed data's EM starts;
// permutation b moves side 2's whole genotypes (a compound's loci together)
// among the individuals typed at side 1 with stream 2b + 1, and seeds its EM
// starts from stream 2b + 2, as for the other pairs.
void analyse_multilocus_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                             bool partly_typed, Workspace& workspace, PairResult& result) {
  const PairHaplotypes pair = pair_haplotypes(data, job, partly_typed);
  PartialPair observed =
      estimate_pair_haplotypes(data, job, pair, pair_haplotype_em(*settings.em, pair_em_seed(data, job, settings, 0)));
  observed.estimate.table.freq = observed.freq;
  result.alleles1 = std::move(observed.alleles1);
  result.alleles2 = std::move(observed.alleles2);
  result.analysis = analyse_estimated_haplotypes(observed.estimate, workspace, AnalysisScope::FULL,
                                                 PValueTail::ACCURATE, SumForm::FAST);
  result.analysed = true;
  if (settings.permutation.permutations <= 0) return;
  const std::string_view group =
      job.group == ALL_GROUPS ? std::string_view{} : std::string_view(data.group_names[job.group]);
  const PairStream stream{settings.permutation.seed, data.loci[job.locus1].name, data.loci[job.locus2].name, group};
  EmSettings em = *settings.em;  // --perm-starts may lower the EM's starts
  if (settings.permutation.em_starts > 0) em.starts = settings.permutation.em_starts;
  const std::vector<std::uint32_t> rows = rows_typed_at_side1(pair);
  const std::size_t loci = pair.data.loci(), side2 = 2 * (loci - pair.side1);
  PairHaplotypes permuted = pair;
  std::vector<std::uint32_t> order;
  const double loglik_le = observed.estimate.loglik_le;
  const ShuffledAnalysis analyse = [&](std::uint64_t b, Xoshiro256& random) {
    order = rows;
    shuffle(order, random);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const auto from = pair.data.alleles.begin() + static_cast<std::ptrdiff_t>(2 * (order[k] * loci + pair.side1));
      std::copy(from, from + static_cast<std::ptrdiff_t>(side2),
                permuted.data.alleles.begin() + static_cast<std::ptrdiff_t>(2 * (rows[k] * loci + pair.side1)));
    }
    PartialPair estimate = estimate_pair_haplotypes(
        data, job, permuted, pair_haplotype_em(em, pair_em_seed(data, job, settings, 2 * b + 2)), &loglik_le);
    estimate.estimate.table.freq = estimate.freq;
    return analyse_estimated_haplotypes(estimate.estimate, workspace, AnalysisScope::TEST_STATISTICS,
                                        PValueTail::ACCURATE, SumForm::FAST);
  };
  result.permutation = permutation_test(test_statistics(result.analysis), settings.permutation, stream, analyse,
                                        settings.permutations_done);
}

// A pair with a compound locus: its loci estimated jointly, always from
// genotypes.
PairResult analyse_compound_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                                 Workspace& workspace) {
  PairResult result;
  result.job = job;
  const PartialCounts typed = count_partly_typed(data, job);
  for (std::size_t i = 0; i < data.individual_ids.size(); ++i) {
    if (job.group == ALL_GROUPS || data.group_of[i] == job.group) ++result.n_individuals;
  }
  result.n_complete = typed.complete;
  result.n_partial = settings.partial ? typed.partial : 0;
  if (typed.complete == 0 || !settings.em) return result;
  analyse_multilocus_pair(data, job, settings, settings.partial, workspace, result);
  return result;
}

PairResult analyse_pair_input(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                              PairInput& input, Workspace& workspace, PairResult&& reused) {
  PairResult result;
  result.job = job;
  // The allele lists are copied into the room of the earlier result's.
  result.alleles1 = std::move(reused.alleles1);
  result.alleles2 = std::move(reused.alleles2);
  const bool compound = !data.loci[job.locus1].members.empty() || !data.loci[job.locus2].members.empty();
  if (compound) return analyse_compound_pair(data, job, settings, workspace);
  // Haplotypes are counted only where both loci hold them (a VCF's sites
  // each say whether their calls are phased).
  result.phased = settings.phased && data.loci[job.locus1].phased && data.loci[job.locus2].phased;
  build_pair_input(data, job, result.phased, input, settings.permutation.permutations > 0);
  result.n_individuals = input.n_individuals;
  result.n_complete = input.n_complete;
  result.alleles1 = input.alleles1;
  result.alleles2 = input.alleles2;
  if (input.n_complete == 0) return result;
  // Stream 0 of the pair seeds the EM starts of the observed data; permutation
  // b shuffles from stream 2b + 1 and seeds its EM starts from stream 2b + 2.
  const std::string_view group =
      job.group == ALL_GROUPS ? std::string_view{} : std::string_view(data.group_names[job.group]);
  const auto em_seed = [&](std::uint64_t stream) {
    return stream_seed(settings.em ? settings.em->seed : 0, data.loci[job.locus1].name,
                       data.loci[job.locus2].name, group, stream);
  };
  if (settings.partial && settings.em && !result.phased) {
    const PartialCounts typed = count_partly_typed(data, job);
    if (typed.partial > 0) {
      result.n_partial = typed.partial;
      analyse_multilocus_pair(data, job, settings, true, workspace, result);
      return result;
    }
  }
  // Two two-allele sites of the cheap columns alone: their analysis straight
  // from the 3 x 3 counts, the same numbers without the general table's work.
  if (input.on_bit_planes && settings.em && settings.scope == AnalysisScope::LD && input.k1() == 2 &&
      input.k2() == 2 && settings.permutation.permutations == 0) {
    result.analysis = analyse_two_allele_genotypes_ld(input.dosage_counts, workspace, std::move(reused.analysis));
    result.analysed = true;
    return result;
  }
  // Counted haplotypes take no EM, nor its seed.
  result.analysis = result.phased ? analyse_counts(input, input.haplotype_counts, settings, settings.scope,
                                                   workspace, 0, {}, {}, std::move(reused.analysis))
                                  : analyse_counts(input, {}, settings, settings.scope, workspace,
                                                   em_seed(0), input.cells, input.cell_counts);
  result.analysed = true;
  if (settings.permutation.permutations > 0) {
    const PairStream stream{settings.permutation.seed, data.loci[job.locus1].name,
                            data.loci[job.locus2].name, group};
    ScanSettings permuted = settings;  // --perm-starts may lower the EM's starts
    if (permuted.em && settings.permutation.em_starts > 0) permuted.em->starts = settings.permutation.em_starts;
    const PermutedAnalysis analyse = [&](std::span<const double> counts,
                                         std::span<const std::size_t> counted, std::uint64_t b) {
      return analyse_counts(input, counts, permuted, AnalysisScope::TEST_STATISTICS, workspace,
                            em_seed(2 * b + 2), counted);
    };
    result.permutation = permutation_test(input, test_statistics(result.analysis),
                                          settings.permutation, stream, analyse,
                                          settings.permutations_done);
  }
  return result;
}

}  // namespace

PairResult analyse_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                        PairInput& input, Workspace& workspace) {
  return analyse_pair(data, job, settings, input, workspace, PairResult{});
}

PairResult analyse_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                        PairInput& input, Workspace& workspace, PairResult&& reused) {
  // A pair that cannot be analysed is told in words of its own: the library's
  // text names its containers, not what was too large.
  std::string problem;
  try {
    return analyse_pair_input(data, job, settings, input, workspace, std::move(reused));
  } catch (const PairTooLarge& error) {
    problem = error.what();
  } catch (const HaplotypeSpaceError& error) {
    problem = error.what();
  } catch (const UnlistedHaplotype& error) {
    problem = error.what();
  } catch (const std::bad_alloc&) {
    problem = "out of memory for its tables (loci of " + allele_counts(data, job) + " alleles)";
  } catch (const std::length_error&) {
    problem = "its tables would be larger than memory can hold (loci of " + allele_counts(data, job) + " alleles)";
  }
  input = PairInput();  // what the failed pair held goes now
  PairResult result;
  result.job = job;
  result.problem = problem;
  return result;
}

PairAnalysis analyse_counts(const PairInput& input, std::span<const double> counts,
                            const ScanSettings& settings, AnalysisScope scope,
                            Workspace& workspace, std::uint64_t em_seed,
                            std::span<const std::size_t> counted_cells,
                            std::span<const double> cell_counts, PairAnalysis reused) {
  // The tables write p-values at full precision and correct them for many
  // tests, and shortest doubles, which need no particular order of additions.
  constexpr PValueTail tail = PValueTail::ACCURATE;
  constexpr SumForm form = SumForm::FAST;
  if (input.phased) {
    return analyse_haplotype_counts({input.k1(), input.k2(), counts}, workspace, scope, tail, form, std::move(reused));
  }
  const GenotypeTable table{input.k1(),    input.k2(),           input.rows,    input.columns,
                            counts.empty() ? nullptr : counts.data(), input.columns.size(), counted_cells,
                            cell_counts};
  if (!settings.em) return analyse_genotypes(table, workspace, scope, tail, form);
  EmSettings em = *settings.em;
  em.seed = em_seed;
  return analyse_genotypes(table, em, workspace, scope, tail, form);
}

namespace {
// A chunk's pairs together cost at least this (individuals x K1 x K2): about
// 30 two-allele pairs of 2,000 individuals, a few hundred microseconds, so
// that handing a chunk to a thread costs little beside its work.
constexpr std::uint64_t CHUNK_COST = std::uint64_t{1} << 18;
// At most this many pairs a chunk, and at most a quarter of a thread's share
// of the list, so that the last chunks do not leave threads idle.
constexpr std::size_t MOST_PER_CHUNK = 64;
// Chunks on their way at once, for each thread.
constexpr std::size_t IN_FLIGHT_PER_THREAD = 4;
}  // namespace

struct PairRun::Scratch {
  PairInput input;
  Workspace workspace;
  PairResult result;  // the last pair's of analyse_held
  EmScratch starts;  // for the EM starts of any pair that this thread runs
};

PairRun::PairRun(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings)
    : data_(data), jobs_(jobs), settings_(settings) {
  if (settings.executor != nullptr) {
    executor_ = settings.executor;
  } else {
    own_ = std::make_unique<Executor>(settings.threads);
    executor_ = own_.get();
  }
  const std::size_t threads = static_cast<std::size_t>(executor_->threads());
  for (std::size_t t = 0; t < threads; ++t) scratch_.push_back(std::make_unique<Scratch>());
  if (threads > 1) costs_ = pair_costs(data, jobs);
  most_per_chunk_ = std::clamp<std::size_t>(jobs.size() / (4 * threads), 1, MOST_PER_CHUNK);
  // The starts of a batch run on every thread of the executor that is free:
  // those of the last pairs of a run, or of one large pair, use them all.
  if (settings_.em && threads > 1) {
    starts_.run = [this](int n, const StartThreads::Task& task, EmScratch&) {
      executor_->parallel_for(static_cast<std::size_t>(n), [&](std::size_t i) {
        task(static_cast<int>(i), scratch_[static_cast<std::size_t>(Executor::thread_index())]->starts);
      });
    };
    settings_.em->threads = &starts_;
  }
}

PairRun::~PairRun() = default;

std::size_t PairRun::in_flight() const {
  return IN_FLIGHT_PER_THREAD * static_cast<std::size_t>(executor_->threads());
}

std::size_t PairRun::chunk_size(std::size_t first) const {
  if (costs_.empty()) return std::min(jobs_.size() - first, MOST_PER_CHUNK);
  std::size_t size = 0;
  for (std::uint64_t cost = 0; first + size < jobs_.size() && size < most_per_chunk_ && cost < CHUNK_COST; ++size) {
    cost += costs_[first + size];
  }
  return size;
}

PairResult PairRun::analyse(const PairJob& job) {
  Scratch& scratch = *scratch_[static_cast<std::size_t>(Executor::thread_index())];
  return analyse_pair(data_, job, settings_, scratch.input, scratch.workspace);
}

const PairResult& PairRun::analyse_held(const PairJob& job) {
  Scratch& scratch = *scratch_[static_cast<std::size_t>(Executor::thread_index())];
  scratch.result = analyse_pair(data_, job, settings_, scratch.input, scratch.workspace, std::move(scratch.result));
  return scratch.result;
}

void run_scan(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings,
              const std::function<void(PairResult&&)>& deliver,
              const std::function<void(std::size_t done)>& progress) {
  struct Nothing {};
  run_scan<Nothing>(
      data, jobs, settings, [](const PairResult&) { return Nothing{}; },
      [&](PairResult&& result, Nothing&&) { deliver(std::move(result)); }, progress);
}

}  // namespace hapdis
