// The random streams of the permutation test: xoshiro256** (Blackman & Vigna
// 2018) filled by splitmix64, each permutation seeded from --seed, the pair's
// locus names, its group and the permutation's index, so that a permutation's
// numbers never depend on threads, order, sharding or time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace hapdis::permutation_random {

// One step of splitmix64 (Steele, Lea & Flood 2014): a bijective 64-bit mixer.
inline std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// FNV-1a 64 of a name preceded by its length (8 bytes, least significant
// first), so that no two triples of names run together alike.
inline std::uint64_t fnv1a_field(std::uint64_t hash, std::string_view text) {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  std::uint64_t length = text.size();
  for (int b = 0; b < 8; ++b) {
    hash = (hash ^ (length & 0xff)) * prime;
    length >>= 8;
  }
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * prime;
  return hash;
}

// The seed of stream `stream` of a pair: each input passes through the mixer
// before the next is added, so that nearby seeds or indices are unrelated.
inline std::uint64_t stream_seed(std::uint64_t seed, std::string_view locus1,
                                 std::string_view locus2, std::string_view group,
                                 std::uint64_t stream) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash = fnv1a_field(hash, locus1);
  hash = fnv1a_field(hash, locus2);
  hash = fnv1a_field(hash, group);
  std::uint64_t state = seed;
  std::uint64_t mixed = splitmix64(state);
  state = mixed ^ hash;
  mixed = splitmix64(state);
  state = mixed ^ stream;
  return splitmix64(state);
}

class Xoshiro256 {
 public:
  explicit Xoshiro256(std::uint64_t seed) {
    std::uint64_t state = seed;
    for (auto& word : state_) word = splitmix64(state);
  }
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
  // Uniform on 0..bound-1 without bias (Lemire 2019, multiply and reject).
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

}  // namespace hapdis::permutation_random
