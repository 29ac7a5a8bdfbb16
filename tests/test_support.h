// Helpers shared by the unit tests: a zeroed analysis record on the heap, the
// standard output of a call, and temporary input files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "driver/analysis_state.h"

inline std::unique_ptr<AnalysisState> make_state() { return std::make_unique<AnalysisState>(); }

// Runs fn and returns what it printed on standard output.
template <typename Fn>
std::string stdout_of(Fn&& fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  std::forward<Fn>(fn)();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Runs fn and returns what it printed on standard error.
template <typename Fn>
std::string stderr_of(Fn&& fn) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  std::forward<Fn>(fn)();
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

// A file with the given contents that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/hapdis-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    std::FILE* file = fdopen(fd, "wb");
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A fixture file of tests/data.
inline std::string data_path(const std::string& name) {
  return std::string(HAPDIS_TEST_DATA) + "/" + name;
}
