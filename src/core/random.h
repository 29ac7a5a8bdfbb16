// Reproducible randomness for the scan: xoshiro256** seeded through splitmix64,
// and the seed of a stream named by --seed, a locus pair, its group and an index,
// so that the numbers of a pair never depend on threads, order, sharding or time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace hapdis {

// One step of splitmix64 (Steele, Lea & Flood 2014): a bijective 64-bit mixer.
std::uint64_t splitmix64(std::uint64_t& state);

// The seed of stream number `stream` of a pair: FNV-1a 64 of the three names,
// each preceded by its length so that no two name triples hash alike by
// construction, combined with seed and stream through splitmix64.
std::uint64_t stream_seed(std::uint64_t seed, std::string_view locus1, std::string_view locus2,
                          std::string_view group, std::uint64_t stream);

// Seed of sub-stream `index` of a stream (for example start s of the EM of a pair).
std::uint64_t substream_seed(std::uint64_t seed, std::uint64_t index);

// xoshiro256** 1.0 (Blackman & Vigna 2018), its state filled by splitmix64.
class Xoshiro256 {
 public:
  explicit Xoshiro256(std::uint64_t seed);
  // The generator in a given state (not all zero), as in the published reference.
  static Xoshiro256 from_state(const std::array<std::uint64_t, 4>& state);
  // Inline: the draws of a Monte Carlo table call it hundreds of times.
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  // Uniform in the open interval (0, 1): 53 random bits and a half, never 0 or 1.
  double open_uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
  // Uniform on 0..bound-1 without bias (Lemire 2019, multiply and reject); bound > 0.
  std::uint32_t below(std::uint32_t bound) {
    std::uint64_t m = (next() >> 32) * bound;
    auto low = static_cast<std::uint32_t>(m);
    if (low < bound) {
      const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
      while (low < threshold) {
        m = (next() >> 32) * bound;
        low = static_cast<std::uint32_t>(m);
      }
    }
    return static_cast<std::uint32_t>(m >> 32);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_;  // never all zero (splitmix64 outputs of distinct states)
};

}  // namespace hapdis
