// Threads take the next pair from a shared counter, the costliest of each
// stretch of the list first, and run the EM starts that other pairs post
// before they begin another; the results wait in a window until every pair
// before them has been handed on, so the output order is that of the list
// and memory holds only the pairs in flight.
#include "scan/scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/random.h"
#include "scan/start_pool.h"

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
  for (std::size_t x = 0; x < loci.size(); ++x) {
    for (std::size_t y = x + 1; y < loci.size(); ++y) {
      if (!in_window(window, data.loci[loci[x]].position, data.loci[loci[y]].position, y - x)) break;
      if (!wanted(loci[x], loci[y])) continue;
      if (groups == 0) {
        jobs.push_back({loci[x], loci[y], ALL_GROUPS});
      } else {
        for (std::uint32_t g = 0; g < groups; ++g) jobs.push_back({loci[x], loci[y], g});
      }
    }
  }
  return jobs;
}

PairResult analyse_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                        PairInput& input, Workspace& workspace) {
  PairResult result;
  result.job = job;
  // Haplotypes are counted only where both loci hold them (a VCF's sites
  // each say whether their calls are phased).
  result.phased = settings.phased && data.loci[job.locus1].phased && data.loci[job.locus2].phased;
  try {
    build_pair_input(data, job, result.phased, input);
  } catch (const std::length_error& error) {
    result.problem = error.what();
    return result;
  }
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
  result.analysis = result.phased ? analyse_counts(input, input.haplotype_counts, settings, AnalysisScope::FULL,
                                                   workspace, em_seed(0))
                                  : analyse_counts(input, {}, settings, AnalysisScope::FULL, workspace,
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

PairAnalysis analyse_counts(const PairInput& input, std::span<const double> counts,
                            const ScanSettings& settings, AnalysisScope scope,
                            Workspace& workspace, std::uint64_t em_seed,
                            std::span<const std::size_t> counted_cells,
                            std::span<const double> cell_counts) {
  // The tables write p-values at full precision and correct them for many tests.
  constexpr PValueTail tail = PValueTail::ACCURATE;
  if (input.phased) return analyse_haplotype_counts({input.k1(), input.k2(), counts}, workspace, scope, tail);
  const GenotypeTable table{input.k1(),    input.k2(),           input.rows,    input.columns,
                            counts.empty() ? nullptr : counts.data(), input.columns.size(), counted_cells,
                            cell_counts};
  if (!settings.em) return analyse_genotypes(table, workspace, scope, tail);
  EmSettings em = *settings.em;
  em.seed = em_seed;
  return analyse_genotypes(table, em, workspace, scope, tail);
}

namespace {
// The last pairs of a run, this many for each thread, are taken the costliest first.
constexpr std::size_t LAST_STRETCH_PER_THREAD = 4;
}  // namespace

void run_scan(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings,
              const std::function<void(PairResult&&)>& deliver,
              const std::function<void(std::size_t done)>& progress,
              const std::function<void(PairResult&)>& prepare) {
  const std::size_t threads =
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(settings.threads),
                                                     jobs.size()));
  // Results a thread may run ahead of the writer by, so that memory stays
  // bounded: result k waits in slot k % window until it is handed on. No
  // more slots than pairs: each is most of a kilobyte, and a window of 960
  // empty slots for hla.demo's 55 pairs took half a millisecond to fault in.
  const std::size_t window = std::max<std::size_t>(1, std::min(64 * threads, jobs.size()));
  // Threads beyond the number of pairs, and workers with no pair left to
  // take, run the EM starts that the pairs in progress post.
  std::optional<StartPool> start_pool;
  std::optional<ScanSettings> with_pool;
  if (settings.em && settings.threads > 1) {
    start_pool.emplace();
    with_pool.emplace(settings);
    with_pool->em->threads = &start_pool->threads();
  }
  const ScanSettings& pair_settings = with_pool ? *with_pool : settings;
  const std::size_t helpers =
      start_pool ? static_cast<std::size_t>(settings.threads) - threads : 0;
  std::atomic<std::size_t> on_pairs{threads};  // workers that may still take a pair
  // The order the threads take the pairs in: the list's, which the writer
  // hands the results on in, except for its last LAST_STRETCH_PER_THREAD
  // pairs a thread (at most `window`), taken the costliest first (pair_costs)
  // so that a long pair does not start last and hold up the end of the run.
  // That stretch fits in the window, so the pair the writer waits for is
  // always taken. Reordering every stretch of the list as well held the
  // writer back at each, with the stretch's results waiting in memory
  // (bench/scan_order_bench.sh: on loci of 2 to 40 alleles, three times the
  // memory and a quarter longer).
  std::vector<std::size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (threads > 1) {
    const std::vector<std::uint64_t> costs = pair_costs(data, jobs);
    const std::size_t last = std::min(order.size(), std::min(window, LAST_STRETCH_PER_THREAD * threads));
    std::stable_sort(order.end() - static_cast<std::ptrdiff_t>(last), order.end(),
                     [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
  }
  struct Finished {
    PairResult result;
    std::size_t worker = 0;  // the thread that made it
  };

  std::mutex mutex;
  std::condition_variable ready;   // the result the writer waits for arrived, or a worker failed
  std::condition_variable room;    // the writer moved on
  std::vector<std::optional<Finished>> slots(window);
  // Results handed on, to be freed by the thread that made them: the writer
  // only writes, and no thread frees into another's malloc arena, which would
  // take that arena's lock while its owner allocates.
  std::vector<std::vector<PairResult>> spent(threads);
  std::size_t next_to_deliver = 0;
  std::atomic<std::size_t> next_job{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;

  // A worker hands on each result, then runs the open starts of other
  // pairs (finishing the pairs begun before beginning another), then takes
  // the next pair once there is room for its result.
  auto work = [&](std::size_t worker) {
    PairInput input;
    Workspace workspace;
    EmScratch helping;  // for the starts of other pairs
    std::vector<PairResult> to_free;
    std::vector<std::string> room_for_rows;  // formatted strings of results handed on, for the next ones
    try {
      for (;;) {
        if (start_pool) {
          while (start_pool->help_one(helping)) {
          }
        }
        const std::size_t taken = next_job.fetch_add(1);
        const std::size_t k = taken < order.size() ? order[taken] : order.size();
        {
          std::unique_lock lock(mutex);
          if (k >= jobs.size() || stop) break;
          room.wait(lock, [&] { return k < next_to_deliver + window || stop; });
          if (stop) break;
          to_free.swap(spent[worker]);
        }
        if (!to_free.empty()) {
          room_for_rows = std::move(to_free.back().formatted);
          for (std::string& text : room_for_rows) text.clear();
        }
        to_free.clear();
        if (start_pool) StartPool::set_rank(taken);
        PairResult made = analyse_pair(data, jobs[k], pair_settings, input, workspace);
        if (prepare) {
          made.formatted = std::move(room_for_rows);
          prepare(made);
        }
        std::lock_guard lock(mutex);
        slots[k % window] = Finished{std::move(made), worker};
        if (k == next_to_deliver) ready.notify_one();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
      ready.notify_all();
      room.notify_all();
    }
    if (start_pool) {
      if (on_pairs.fetch_sub(1) == 1) start_pool->close();
      start_pool->help(helping);
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads + helpers);
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (std::size_t t = 0; t < helpers; ++t) {
    pool.emplace_back([&] {
      EmScratch scratch;
      start_pool->help(scratch);
    });
  }

  auto stop_all = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_all();
    for (std::thread& thread : pool) thread.join();
  };
  try {
    std::optional<Finished> taken;  // the result last handed on
    while (next_to_deliver < jobs.size()) {
      {
        std::unique_lock lock(mutex);
        if (taken) {
          spent[taken->worker].push_back(std::move(taken->result));
          taken.reset();
        }
        const auto has_next = [&] { return slots[next_to_deliver % window].has_value() || failure; };
        while (!has_next()) {
          if (progress) {
            const std::size_t done = next_to_deliver;
            lock.unlock();
            progress(done);
            lock.lock();
          }
          ready.wait_for(lock, std::chrono::milliseconds(250), has_next);
        }
        if (failure) break;
        taken = std::move(slots[next_to_deliver % window]);
        slots[next_to_deliver % window].reset();
        ++next_to_deliver;
      }
      room.notify_all();
      deliver(std::move(taken->result));
      if (progress) progress(next_to_deliver);
    }
  } catch (...) {
    stop_all();
    throw;
  }
  stop_all();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace hapdis
