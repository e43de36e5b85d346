/*
 * Estimates the bits each byte costs by one greedy pass from left to right. Positions already
 * passed are chained by the hash of their next four bytes, and each new position is compared with
 * the last repeat's distance first, then with its chain. A repeat is taken only if it costs less
 * per byte than a plain literal; otherwise the pass moves on one byte.
 */
#include "delta/encoder/literal_cost.h"

#include <algorithm>

#include "delta/encoder/match_length.h"

namespace patcher::delta {

namespace {

constexpr unsigned kHashBits = 18;
constexpr std::size_t kMinRepeat = 4;
constexpr unsigned kChainDepth = 16;
// The chain reaches back this far at most (LZMA's dictionary reaches
// further, but far repeats cost nearly as much as literals).
constexpr std::size_t kReach = std::size_t{1} << 22;

std::uint32_t Hash(const std::uint8_t* p) {
  const std::uint32_t word =
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return (word * 2654435761u) >> (32 - kHashBits);
}

unsigned Log2(std::size_t value) {
  unsigned bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

// LZMA's cost of a repeat, roughly: a flag, the length's code, and for a
// new distance its slot and direct bits; the last distance again is cheap.
double RepeatBits(std::size_t length, std::size_t distance, bool again) {
  const double length_bits = length < 10 ? 4 : length < 18 ? 6 : 10;
  // A new repeat of 8 bytes at distance 1024 costs 2 + 4 + 6 + 10 = 22 bits, or 2.75 a byte; at
  // the last distance it costs 9.
  const double distance_bits = again ? 3 : 6 + Log2(distance);
  return 2 + length_bits + distance_bits;
}

}  // namespace

std::vector<float> LiteralCosts(const std::uint8_t* bytes, std::size_t size, double literal_bits) {
  std::vector<float> costs(size, static_cast<float>(literal_bits));
  if (size < kMinRepeat) return costs;
  // 0 ends a chain, which is why position 0 is stored as 1.
  std::vector<std::uint32_t> head(std::size_t{1} << kHashBits, 0);  // position + 1
  std::vector<std::uint32_t> chain(size, 0);
  auto insert = [&](std::size_t at) {
    const std::uint32_t key = Hash(bytes + at);
    chain[at] = head[key];
    head[key] = static_cast<std::uint32_t>(at + 1);
  };
  std::size_t last_distance = 0;
  std::size_t at = 0;
  while (at + kMinRepeat <= size) {
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (last_distance != 0 && last_distance <= at) {
      best_length = MatchLength(bytes + at - last_distance, bytes + at, size - at);
      best_distance = last_distance;
    }
    std::uint32_t candidate = head[Hash(bytes + at)];
    for (unsigned depth = 0; candidate != 0 && depth < kChainDepth; ++depth) {
      const std::size_t from = candidate - 1;
      // Chains run from the newest position to the oldest, so all further candidates would be
      // farther still.
      if (at - from > kReach) break;
      const std::size_t length = MatchLength(bytes + from, bytes + at, size - at);
      // One byte more is not enough to replace a match at the last distance or a nearer one: 8
      // bytes there stay against 9 elsewhere.
      if (length > best_length + 1) {
        best_length = length;
        best_distance = at - from;
      }
      candidate = chain[from];
    }
    if (best_length >= kMinRepeat) {
      const double bits = RepeatBits(best_length, best_distance, best_distance == last_distance);
      const double each = bits / static_cast<double>(best_length);
      if (each < literal_bits) {
        for (std::size_t k = 0; k < best_length; ++k) costs[at + k] = static_cast<float>(each);
        last_distance = best_distance;
        const std::size_t end = at + best_length;
        for (; at < end; ++at) {
          // Later repeats may start inside this one, so its positions are chained too, except
          // where fewer than the four bytes the hash reads remain.
          if (at + kMinRepeat <= size) insert(at);
        }
        continue;
      }
    }
    insert(at);
    ++at;
  }
  return costs;
}

}  // namespace patcher::delta
