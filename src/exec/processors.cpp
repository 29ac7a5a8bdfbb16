// The processors a process may use: affinity mask and control-group quota.
#include "exec/processors.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace hapdis {
namespace {

// A file that cannot be opened gives nothing rather than an error, so the quota readers below
// treat a group folder without the file as one that sets no quota.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whole processors for quota / period microseconds, rounded up: a quota of
// 1.5 processors lets two threads each run three quarters of the time.
std::optional<int> processors_of(double quota, double period) {
  // Written as negated comparisons so that a NaN is refused along with zero and negative values.
  // For example, 150000 / 100000 = 1.5 becomes 2, and 50000 / 100000 becomes 1.
  if (!(quota > 0) || !(period > 0)) return std::nullopt;
  return std::max(1, static_cast<int>(std::ceil(quota / period)));
}

std::optional<int> v2_quota(const std::string& folder) {
  const std::optional<std::string> text = read_file(folder + "/cpu.max");
  if (!text) return std::nullopt;
  std::istringstream fields(*text);
  std::string quota;
  double period = 0;
  // The quota is extracted as text because it may be the word "max", which would fail as a number;
  // an empty or one-field file ends here too.
  if (!(fields >> quota >> period) || quota == "max") return std::nullopt;
  try {
    return processors_of(std::stod(quota), period);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Version 1 keeps the two numbers in separate files, and both must be readable for a quota to
// count.
std::optional<int> v1_quota(const std::string& folder) {
  const std::optional<std::string> quota = read_file(folder + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = read_file(folder + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  try {
    return processors_of(std::stod(*quota), std::stod(*period));  // a quota of -1: none
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The smallest quota on the way from the group up to the hierarchy's root.
template <typename Quota>
std::optional<int> smallest_on_path(const std::string& mount, std::string path, Quota quota_of) {
  std::optional<int> smallest;
  for (;;) {
    if (const std::optional<int> here = quota_of(mount + path)) {
      smallest = smallest ? std::min(*smallest, *here) : *here;
    }
    // Tested after the quota is read, so the hierarchy's root is looked at too: "/a/b" visits
    // "/a/b", "/a" and "/".
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.find_last_of('/');
    // A parent at the top becomes "/", not an empty string; a path without any slash also goes
    // there, which ends the loop.
    path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
  }
  return smallest;
}

}  // namespace

std::optional<int> cgroup_cpu_quota(const std::string& proc_cgroup, const std::string& root) {
  std::optional<int> smallest;
  const auto take = [&](std::optional<int> quota) {
    if (quota) smallest = smallest ? std::min(*smallest, *quota) : *quota;
  };
  std::istringstream lines(proc_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // "ID:CONTROLLERS:PATH"; version 2 has ID 0 and no controllers.
    const std::size_t first = line.find(':');
    // Only the first two colons split the line, so a path may hold colons itself. Without a first
    // colon, second is npos as well, and one test skips both malformed cases.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') path = "/" + path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (controllers.empty()) {
      // The version 2 hierarchy may be mounted at root itself or, beside version 1 hierarchies, in
      // "unified"; the place that does not exist adds nothing.
      for (const char* mount : {"", "/unified"}) {
        take(smallest_on_path(root + mount, path, v2_quota));
      }
      continue;
    }
    std::vector<std::string> names;
    std::istringstream split(controllers);
    for (std::string name; std::getline(split, name, ',');) names.push_back(name);
    // Whole names are compared, so "cpuset" or "cpuacct" alone does not pass for "cpu".
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    // Mounted under its own name, or under the joined names ("cpu,cpuacct").
    for (const std::string& mount : {std::string("/cpu"), "/" + controllers}) {
      take(smallest_on_path(root + mount, path, v1_quota));
    }
  }
  return smallest;
}

int usable_processors() {
  int processors = 0;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) processors = CPU_COUNT(&mask);
  // Reached when the affinity call fails; hardware_concurrency may itself return 0, which the
  // final max turns into 1.
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  if (const std::optional<std::string> text = read_file("/proc/self/cgroup")) {
    if (const std::optional<int> quota = cgroup_cpu_quota(*text, "/sys/fs/cgroup")) {
      // A quota only lowers the count: with 15 processors, a quota of 6 gives 6 and one of 20
      // leaves 15.
      processors = std::min(processors, *quota);
    }
  }
  return std::max(1, processors);
}

}  // namespace hapdis
