// The split of a scan into N shards that a cluster runs as separate jobs:
// which shard this run is (K/N, or a Slurm job array's task), and which of the
// run's pairs it holds. Each shard holds one run of consecutive pairs of the
// list, so that the shards' tables written one after the other are the
// tables of the whole run; the runs are balanced by an estimate of each
// pair's cost and depend only on the list and the data set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/dataset.h"
#include "scan/pair_input.h"
#include "scan/window.h"

namespace hapdis {

struct ShardSpec {
  std::size_t k = 1;  // this shard, from 1 to n
  std::size_t n = 1;  // shards of the run
};

// "K/N" with 1 <= K <= N; std::nullopt for anything else.
std::optional<ShardSpec> parse_shard(const std::string& text);

// The shard of a task of a Slurm job array, from its environment variables
// (read through getenv): SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_MIN (1 when
// unset) and SLURM_ARRAY_TASK_STEP (1 when unset) give K, SLURM_ARRAY_TASK_COUNT
// gives N (or, without it, SLURM_ARRAY_TASK_MAX with MIN and STEP). Throws
// std::invalid_argument saying which variable is missing or wrong.
ShardSpec slurm_shard(const std::function<const char*(const char*)>& getenv);

// The threads a Slurm task was given (SLURM_CPUS_PER_TASK), 0 when unset.
// Throws std::invalid_argument when it is set to something else than a count.
int slurm_threads(const std::function<const char*(const char*)>& getenv);

// The jobs [first, first + count) of the list that a shard holds.
struct ShardPairs {
  std::size_t first = 0;
  std::size_t count = 0;
};

// Shard k of n holds the jobs whose cost midpoint (the cost of the jobs before
// them plus half their own) lies in [total (k-1)/n, total k/n): consecutive
// jobs, each in exactly one shard, every shard within one job's cost of
// total/n. With more shards than jobs some shards hold none. Jobs of cost 0
// at the end go to shard n; when every cost is 0, shard 1 holds them all.
ShardPairs shard_pairs(const std::vector<std::uint64_t>& costs, const ShardSpec& shard);

// The loci of a shard's loci tables (Hardy-Weinberg tests, one pass over
// the loci whatever the pairs): shard k of n holds the loci
// [floor(loci (k-1)/n), floor(loci k/n)) of the run's list, consecutive, each
// in exactly one shard, the shards' counts within one of each other.
ShardPairs shard_loci(std::size_t loci, const ShardSpec& shard);

// A shard of a file read a window at a time: a run of consecutive first
// sites, with all the pairs of their windows.
struct ShardSites {
  std::size_t first_site = 0;  // the shard's first sites are [first_site, first_site + sites) of the run's
  std::size_t sites = 0;
  std::uint64_t first_pair = 0;  // their pairs are [first_pair, first_pair + pairs) of the run's
  std::uint64_t pairs = 0;
  std::uint64_t pairs_in_run = 0;
};

// The first sites of shard k of n, balanced as shard_pairs balances jobs, a
// site's cost being its pairs' (individuals x K1 x K2, the individuals the same
// for every pair of a file without groups).
ShardSites shard_sites(const std::vector<FirstSitePairs>& sites, const ShardSpec& shard);

}  // namespace hapdis
