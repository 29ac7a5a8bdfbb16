// Shard numbers from the command line or a Slurm job array, and the balanced
// split of the list of pairs.
#include "run/shard.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace hapdis {

namespace {

// A whole number of decimal digits alone (no sign, no blanks), below 2^63.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 18) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of a variable of the job array, as a count; std::nullopt when unset.
std::optional<std::uint64_t> slurm_count(const std::function<const char*(const char*)>& getenv,
                                         const char* name) {
  const char* text = getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> value = parse_count(text);
  if (!value) {
    throw std::invalid_argument(std::string(name) + " is \"" + text + "\", not a whole number");
  }
  return value;
}

}  // namespace

std::optional<ShardSpec> parse_shard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::optional<std::uint64_t> k = parse_count(std::string_view(text).substr(0, slash));
  const std::optional<std::uint64_t> n = parse_count(std::string_view(text).substr(slash + 1));
  if (!k || !n || *k < 1 || *k > *n) return std::nullopt;
  return ShardSpec{static_cast<std::size_t>(*k), static_cast<std::size_t>(*n)};
}

ShardSpec slurm_shard(const std::function<const char*(const char*)>& getenv) {
  const std::optional<std::uint64_t> id = slurm_count(getenv, "SLURM_ARRAY_TASK_ID");
  if (!id) {
    throw std::invalid_argument(
        "SLURM_ARRAY_TASK_ID is not set: --shard slurm runs as a task of a job array "
        "(sbatch --array=1-N)");
  }
  const std::uint64_t min = slurm_count(getenv, "SLURM_ARRAY_TASK_MIN").value_or(1);
  const std::uint64_t step = slurm_count(getenv, "SLURM_ARRAY_TASK_STEP").value_or(1);
  if (step == 0) throw std::invalid_argument("SLURM_ARRAY_TASK_STEP is 0");
  if (*id < min || (*id - min) % step != 0) {
    throw std::invalid_argument("SLURM_ARRAY_TASK_ID " + std::to_string(*id) +
                                " is not a task of the array from " + std::to_string(min) +
                                " in steps of " + std::to_string(step));
  }
  std::optional<std::uint64_t> count = slurm_count(getenv, "SLURM_ARRAY_TASK_COUNT");
  const std::optional<std::uint64_t> max = slurm_count(getenv, "SLURM_ARRAY_TASK_MAX");
  if (max && *max >= min) {
    // An array given as a list (--array=1,4,9) has tasks that are not a
    // range: its shards could not be numbered 1 to N from the task ids.
    const std::uint64_t range = (*max - min) / step + 1;
    if (count && *count != range) {
      throw std::invalid_argument("the job array's " + std::to_string(*count) +
                                  " tasks are not the range " + std::to_string(min) + "-" +
                                  std::to_string(*max) + (step == 1 ? "" : ":" + std::to_string(step)) +
                                  "; submit the shards as one range (sbatch --array=1-N)");
    }
    count = range;
  }
  if (!count) {
    throw std::invalid_argument(
        "neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX is set, so the number of shards "
        "is unknown");
  }
  const std::uint64_t k = (*id - min) / step + 1;
  if (k > *count) {
    throw std::invalid_argument("SLURM_ARRAY_TASK_ID " + std::to_string(*id) +
                                " lies beyond the array's " + std::to_string(*count) + " tasks");
  }
  return ShardSpec{static_cast<std::size_t>(k), static_cast<std::size_t>(*count)};
}

int slurm_threads(const std::function<const char*(const char*)>& getenv) {
  const std::optional<std::uint64_t> cpus = slurm_count(getenv, "SLURM_CPUS_PER_TASK");
  if (!cpus) return 0;
  if (*cpus < 1 || *cpus > 4096) {
    throw std::invalid_argument("SLURM_CPUS_PER_TASK is " + std::to_string(*cpus) +
                                ", outside 1 to 4096");
  }
  return static_cast<int>(*cpus);
}

ShardPairs shard_pairs(const std::vector<std::uint64_t>& costs, const ShardSpec& shard) {
  __extension__ using wide = unsigned __int128;  // n x 2 x total needs more than 64 bits
  wide total = 0;
  for (const std::uint64_t cost : costs) total += cost;
  // Job i goes to shard s (from 0) when total s/n <= before + cost/2 < total (s+1)/n,
  // that is s = floor(n (2 before + cost) / (2 total)), which grows with i.
  ShardPairs held;
  if (total == 0) {
    // Shard 1 holds every job; the others start after them, so that the
    // shards in the order of K still tile the list.
    if (shard.k == 1) {
      held.count = costs.size();
    } else {
      held.first = costs.size();
    }
    return held;
  }
  wide before = 0;
  for (const std::uint64_t cost : costs) {
    const wide s = std::min<wide>(wide{shard.n} * (2 * before + cost) / (2 * total), shard.n - 1);
    before += cost;
    if (s + 1 < shard.k) {
      ++held.first;
    } else if (s + 1 == shard.k) {
      ++held.count;
    } else {
      break;
    }
  }
  return held;
}

ShardPairs shard_loci(std::size_t loci, const ShardSpec& shard) {
  __extension__ using wide = unsigned __int128;  // loci x k may need more than 64 bits
  const auto bound = [&](std::size_t k) { return static_cast<std::size_t>(wide{loci} * k / shard.n); };
  const std::size_t first = bound(shard.k - 1);
  return {first, bound(shard.k) - first};
}

ShardSites shard_sites(const std::vector<FirstSitePairs>& sites, const ShardSpec& shard) {
  std::vector<std::uint64_t> costs;
  costs.reserve(sites.size());
  for (const FirstSitePairs& site : sites) costs.push_back(site.haplotypes);
  const ShardPairs held = shard_pairs(costs, shard);
  ShardSites range;
  range.first_site = held.first;
  range.sites = held.count;
  for (std::size_t x = 0; x < sites.size(); ++x) {
    if (x < held.first) range.first_pair += sites[x].pairs;
    if (x >= held.first && x < held.first + held.count) range.pairs += sites[x].pairs;
    range.pairs_in_run += sites[x].pairs;
  }
  return range;
}

}  // namespace hapdis
