// How many processors this process may run on: the CPUs of its affinity mask
// (taskset, a batch scheduler's cpuset), further bounded by a CPU quota of its
// control group (a container's or a Slurm job's cpu.max). The default thread
// count of hapdis-scan, so that a run confined to 6 of 15 cores starts 6
// threads, not 15 that take turns on 6.
#pragma once

#include <optional>
#include <string>

namespace hapdis {

// The processors the calling process may use, at least 1.
int usable_processors();

// The CPU quota of a control group in whole processors (rounded up), or
// nothing when no quota is set. proc_cgroup is the text of /proc/self/cgroup;
// root the folder the control-group hierarchies are mounted in
// (/sys/fs/cgroup). Version 2 (cpu.max: "QUOTA PERIOD" or "max PERIOD") and
// version 1 (cpu.cfs_quota_us, cpu.cfs_period_us) are read; a quota set on a
// parent group binds its children, so the smallest along the path counts.
std::optional<int> cgroup_cpu_quota(const std::string& proc_cgroup, const std::string& root);

}  // namespace hapdis
