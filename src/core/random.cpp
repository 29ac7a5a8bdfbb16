// The generator and the stream seeds of random.h.
#include "core/random.h"

namespace hapdis {

namespace {

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

std::uint64_t fnv1a_byte(std::uint64_t hash, unsigned char byte) {
  return (hash ^ byte) * FNV_PRIME;
}

// The length as 8 bytes, least significant first, then the bytes of the name.
std::uint64_t fnv1a_field(std::uint64_t hash, std::string_view text) {
  std::uint64_t length = text.size();
  for (int b = 0; b < 8; ++b) {
    hash = fnv1a_byte(hash, static_cast<unsigned char>(length & 0xff));
    length >>= 8;
  }
  for (const char c : text) hash = fnv1a_byte(hash, static_cast<unsigned char>(c));
  return hash;
}

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t stream_seed(std::uint64_t seed, std::string_view locus1, std::string_view locus2,
                          std::string_view group, std::uint64_t stream) {
  std::uint64_t hash = FNV_OFFSET;
  hash = fnv1a_field(hash, locus1);
  hash = fnv1a_field(hash, locus2);
  hash = fnv1a_field(hash, group);
  // Each input passes through the mixer before the next is added, so that
  // nearby seeds or stream numbers give unrelated results.
  std::uint64_t state = seed;
  std::uint64_t mixed = splitmix64(state);
  state = mixed ^ hash;
  mixed = splitmix64(state);
  state = mixed ^ stream;
  return splitmix64(state);
}

std::uint64_t substream_seed(std::uint64_t seed, std::uint64_t index) {
  std::uint64_t state = seed;
  state = splitmix64(state) ^ index;
  return splitmix64(state);
}

Xoshiro256::Xoshiro256(std::uint64_t seed) {
  std::uint64_t state = seed;
  for (auto& word : state_) word = splitmix64(state);
}

Xoshiro256 Xoshiro256::from_state(const std::array<std::uint64_t, 4>& state) {
  Xoshiro256 random(0);
  random.state_ = state;
  return random;
}

}  // namespace hapdis
