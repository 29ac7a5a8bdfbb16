// The processors a run may use: the affinity mask and control-group quotas.
#include "exec/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace hapdis {
namespace {

namespace fs = std::filesystem;

// A control-group tree of files under a temporary folder.
class CgroupTree : public ::testing::Test {
 protected:
  // The root folder's name joins the process id and the test's name, so tests running at the same
  // time in separate processes do not share a tree. Clearing it first removes what a run that died
  // before TearDown may have left under the same id.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("hapdis-cgroup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the parent folders as needed and replaces the file if it exists, so a test can change
  // a quota by calling it again with the same path.
  void put(const std::string& file, const std::string& text) {
    const fs::path path = root_ / file;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, destroyed at the end of this statement, which flushes the text to
    // disk before a test reads it through quota.
    std::ofstream(path) << text;
  }
  std::optional<int> quota(const std::string& proc_cgroup) { return cgroup_cpu_quota(proc_cgroup, root_.string()); }
  fs::path root_;
};

TEST_F(CgroupTree, VersionTwoQuotaRoundsUpToWholeProcessors) {
  put("job/cpu.max", "150000 100000\n");
  // 150000 / 100000 is 1.5 processors, rounded up to 2.
  EXPECT_EQ(quota("0::/job\n"), 2);
  put("job/cpu.max", "600000 100000\n");
  EXPECT_EQ(quota("0::/job\n"), 6);
  put("job/cpu.max", "max 100000\n");
  EXPECT_EQ(quota("0::/job\n"), std::nullopt);
}

TEST_F(CgroupTree, AParentsQuotaBindsItsChildren) {
  put("slurm/cpu.max", "300000 100000\n");
  put("slurm/job_7/cpu.max", "max 100000\n");
  put("slurm/job_7/step_0/cpu.max", "800000 100000\n");
  // The smallest quota on the path counts: the step allows 8, the job sets no limit, and the top
  // folder allows 3.
  EXPECT_EQ(quota("0::/slurm/job_7/step_0\n"), 3);
}

TEST_F(CgroupTree, VersionOneQuotaUnderEitherMountName) {
  put("cpu/docker/abc/cpu.cfs_quota_us", "400000\n");
  put("cpu/docker/abc/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(quota("4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n"), 4);
  // With the first mount name gone, the next answer can come only from the files under
  // "cpu,cpuacct": 250000 / 100000 is 2.5, rounded up to 3.
  fs::remove_all(root_ / "cpu");
  put("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n");
  put("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(quota("3:cpu,cpuacct:/docker/abc\n"), 3);
  // A quota of -1 means no limit in version one; the period file stays in place, so the quota
  // alone decides.
  put("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(quota("3:cpu,cpuacct:/docker/abc\n"), std::nullopt);
}

TEST_F(CgroupTree, NoQuotaWhereNothingIsSetOrReadable) {
  EXPECT_EQ(quota(""), std::nullopt);
  EXPECT_EQ(quota("0::/\n"), std::nullopt);
  EXPECT_EQ(quota("1:cpuacct:/x\n2:memory:/x\n"), std::nullopt);  // no cpu controller
  put("job/cpu.max", "garbage\n");
  EXPECT_EQ(quota("0::/job\n"), std::nullopt);
}

// Confined to one CPU, the process may use one processor, whatever the
// machine has; the mask is restored afterwards.
TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_GE(usable_processors(), 1);
  // The mask is an upper bound only, since a control-group quota may lower the count further.
  EXPECT_LE(usable_processors(), allowed);
  // CPU 0 may be outside the mask, so the first allowed one is looked up.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int confined = usable_processors();
  // The mask is restored before the result is checked, so a wrong count cannot leave later tests
  // confined to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(confined, 1);
}

}  // namespace
}  // namespace hapdis
