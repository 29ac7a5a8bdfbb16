// Writes a large STR-like VCF for the reader's benchmark: SAMPLES individuals
// at SITES sites on one chromosome (one site per kb), each site with 2 to 12
// alleles (repeat counts of CA), 1 % missing calls, phased or unphased.
// Deterministic for given arguments.
//
//   generate_vcf SAMPLES SITES phased|unphased > FILE.vcf
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"

namespace {

struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() { return hapdis::splitmix64(state); }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(uniform() * n); }
};

std::string repeat(const char* unit, unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) text += unit;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "phased") != 0 && std::strcmp(argv[3], "unphased") != 0)) {
    std::fprintf(stderr, "usage: generate_vcf SAMPLES SITES phased|unphased > FILE.vcf\n");
    return 2;
  }
  const long samples = std::atol(argv[1]);
  const long sites = std::atol(argv[2]);
  const char separator = std::strcmp(argv[3], "phased") == 0 ? '|' : '/';
  SplitMix64 rng{20240601};

  std::printf("##fileformat=VCFv4.2\n##contig=<ID=1,length=%ld>\n", sites * 1000 + 1000);
  std::printf("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n");
  std::printf("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT");
  for (long i = 0; i < samples; ++i) std::printf("\ts%05ld", i + 1);
  std::printf("\n");

  std::string line;
  std::vector<double> cumulative;
  for (long s = 0; s < sites; ++s) {
    const unsigned k = 2 + rng.below(11);  // 2 to 12 alleles
    const unsigned ref_count = 5 + rng.below(10);
    line = "1\t" + std::to_string(s * 1000 + 1 + rng.below(1000)) + "\tstr" + std::to_string(s + 1) + "\t" +
           repeat("CA", ref_count) + "\t";
    for (unsigned a = 1; a < k; ++a) {
      if (a > 1) line += ',';
      line += repeat("CA", ref_count + a);  // each ALT one more repeat than the last
    }
    line += "\t.\tPASS\t.\tGT";
    // Allele frequencies proportional to random weights.
    cumulative.assign(k, 0.0);
    double total = 0.0;
    for (unsigned a = 0; a < k; ++a) cumulative[a] = (total += 0.05 + rng.uniform());
    auto draw = [&]() {
      const double u = rng.uniform() * total;
      unsigned a = 0;
      while (a + 1 < k && cumulative[a] <= u) ++a;
      return a;
    };
    for (long i = 0; i < samples; ++i) {
      line += '\t';
      if (rng.uniform() < 0.01) {
        line += '.';
        line += separator;
        line += '.';
        continue;
      }
      line += std::to_string(draw());
      line += separator;
      line += std::to_string(draw());
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
