// Helpers shared by the unit tests: what a printer wrote on a stream, the
// standard error of a call, and temporary input files. Nothing here needs the
// analysis library, so the scanner's portable build can use it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

// Runs fn with a stream that writes to memory and returns what fn wrote on it,
// NUL bytes included.
template <typename Fn>
std::string written_by(Fn&& fn) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  if (out == nullptr) throw std::runtime_error("open_memstream failed");
  try {
    std::forward<Fn>(fn)(out);
  } catch (...) {
    std::fclose(out);
    std::free(buffer);
    throw;
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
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
