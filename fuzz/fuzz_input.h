// What every libFuzzer target here shares: the current input held in an
// in-memory file that the readers open by name, and the way a target reports
// a finding or a broken setup.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void setup_failed(const char* what) {
  std::perror(what);
  std::abort();
}

// A finding: reported as a sanitizer error, so that libFuzzer keeps the input.
[[noreturn]] inline void finding(const char* what) {
  __sanitizer_report_error_summary(what);
  std::abort();
}

// An in-memory file (memfd) that holds the current input; path() is its name
// in /proc/self/fd, which the readers open like any other file.
class MemoryInput {
 public:
  explicit MemoryInput(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) setup_failed("memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& path() const { return path_; }

  // Replaces the file's bytes by data.
  void store(const std::uint8_t* data, std::size_t size) const {
    if (ftruncate(fd_, 0) != 0) setup_failed("ftruncate");
    std::size_t written = 0;
    while (written < size) {
      const ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
      if (n <= 0) setup_failed("pwrite");
      written += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace fuzz
