// Writes the large benchmark inputs: genotype records of individuals drawn from
// haplotypes in linkage disequilibrium, a full 50-allele genotype table and a
// 50 x 50 haplotype-frequency file. The same seed gives the same bytes on every
// machine: the generator is a fixed xoshiro256** and only integer arithmetic
// and exactly rounded double operations decide what is written.
//
//   generate_inputs DIR [SEED]
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "synthetic.h"

namespace {

using synthetic::Random;
using synthetic::Sampler;
using synthetic::haplotype_model;

// A buffered output file.
class Output {
 public:
  explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (file_ == nullptr) throw std::runtime_error("cannot write " + path);
    buffer_.reserve(capacity);
  }
  ~Output() {
    flush();
    std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= capacity) flush();
  }
  void put(const std::string& text) {
    buffer_.append(text);
    if (buffer_.size() >= capacity) flush();
  }
  void put(long long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, result.ptr);
    if (buffer_.size() >= capacity) flush();
  }

 private:
  static constexpr std::size_t capacity = 1 << 20;
  void flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      throw std::runtime_error("write error on " + path_);
    }
    buffer_.clear();
  }
  std::FILE* file_;
  std::string path_;
  std::string buffer_;
};

// One line per individual: an identifier, the two locus-1 alleles and the two
// locus-2 alleles, in the random order of the two haplotypes. About one record
// in 500 has a missing allele (0).
void write_records(const std::string& path, long long individuals, int k1, int k2, Random& random) {
  const std::vector<double> h = haplotype_model(k1, k2, 0.35, random);
  const Sampler sampler(h);
  Output out(path);
  const std::size_t row = static_cast<std::size_t>(k2);
  for (long long n = 1; n <= individuals; ++n) {
    const std::size_t first = sampler.draw(random);
    const std::size_t second = sampler.draw(random);
    long long alleles[4] = {static_cast<long long>(first / row) + 1,
                            static_cast<long long>(second / row) + 1,
                            static_cast<long long>(first % row) + 1,
                            static_cast<long long>(second % row) + 1};
    if (random.below(500) == 0) alleles[random.below(4)] = 0;
    out.put("ind");
    out.put(n);
    for (long long allele : alleles) {
      out.put(random.below(8) == 0 ? '\t' : ' ');
      out.put(allele);
    }
    out.put('\n');
  }
}

int genotype_count(int k) { return k * (k + 1) / 2; }

// The counts of a sample of individuals tallied into the full table of two-locus
// genotypes, one locus-1 genotype per line (1275 counts on a line for 50 alleles).
void write_table(const std::string& path, long long individuals, int k1, int k2, Random& random) {
  const std::vector<double> h = haplotype_model(k1, k2, 0.35, random);
  const Sampler sampler(h);
  const std::size_t rows = static_cast<std::size_t>(genotype_count(k1));
  const std::size_t columns = static_cast<std::size_t>(genotype_count(k2));
  std::vector<long long> counts(rows * columns, 0);
  const std::size_t row = static_cast<std::size_t>(k2);
  auto index = [](std::size_t a, std::size_t b) {  // alleles from 0
    const std::size_t high = std::max(a, b), low = std::min(a, b);
    return high * (high + 1) / 2 + low;
  };
  for (long long n = 0; n < individuals; ++n) {
    const std::size_t first = sampler.draw(random);
    const std::size_t second = sampler.draw(random);
    counts[index(first / row, second / row) * columns + index(first % row, second % row)] += 1;
  }
  Output out(path);
  out.put(static_cast<long long>(k1));
  out.put(' ');
  out.put(static_cast<long long>(k2));
  out.put('\n');
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      if (c != 0) out.put(' ');
      out.put(counts[r * columns + c]);
    }
    out.put('\n');
  }
}

// K1 K2 n, then the K1 K2 frequencies of the model with nine decimals.
void write_haplotypes(const std::string& path, int k1, int k2, long long individuals,
                      Random& random) {
  const std::vector<double> h = haplotype_model(k1, k2, 0.35, random);
  Output out(path);
  out.put(static_cast<long long>(k1));
  out.put(' ');
  out.put(static_cast<long long>(k2));
  out.put(' ');
  out.put(individuals);
  out.put('\n');
  for (double value : h) {
    // Nine decimals written from the integer nearest to value x 1e9.
    const long long scaled = std::llround(value * 1e9);
    std::string text = std::to_string(scaled / 1000000000) + ".";
    std::string fraction = std::to_string(scaled % 1000000000);
    text += std::string(9 - fraction.size(), '0') + fraction;
    out.put(text);
    out.put('\n');
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [SEED]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20020215;
  try {
    // Each file has its own stream, so that one can be remade alone.
    Random records50(seed);
    write_records(dir + "/records-1m-50.txt", 1000000, 50, 50, records50);
    Random records10(seed + 1);
    write_records(dir + "/records-10m-10.txt", 10000000, 10, 10, records10);
    Random table(seed + 2);
    write_table(dir + "/table-1275.txt", 5000000, 50, 50, table);
    Random haplotypes(seed + 3);
    write_haplotypes(dir + "/haplotypes-50.txt", 50, 50, 100000, haplotypes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
