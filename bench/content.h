#pragma once

// Deterministic file contents that compress about as well as game data:
// scripts and tables (text), meshes and tables of numbers (records), pixel
// data, and bytes that are already compressed (sounds, compressed textures).

#include <cstdint>
#include <string>

namespace bench {

// splitmix64: fast, and the same sequence on every platform for a seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
  // Log-uniform in [low, high].
  std::uint64_t LogUniform(std::uint64_t low, std::uint64_t high);

 private:
  std::uint64_t state_;
};

enum class ContentKind { kText, kRecords, kPixels, kCompressed };

// `size` bytes of the given kind.
std::string MakeContent(ContentKind kind, std::size_t size, Random& random);

}  // namespace bench
