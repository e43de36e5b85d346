#pragma once

// The binary search for the longest exact match of a target in one
// stretch's suffix array (suffix_matcher.h), shared by the matcher and the
// literal pass, which weigh the matches beside it in their own ways.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "delta/encoder/match_length.h"

namespace patcher::delta {

// One stretch of the base with its sorted suffixes and, where it has one,
// the first rank of each 3-byte prefix.
struct SuffixStretchView {
  const std::uint8_t* base = nullptr;
  std::int64_t size = 0;
  const std::int32_t* suffixes = nullptr;
  const std::uint32_t* first_rank = nullptr;

  // The bytes the suffix at `rank` shares with `target`, knowing that the
  // first `skip` are shared.
  std::int64_t Common(std::int64_t rank, const std::uint8_t* target, std::int64_t target_size,
                      std::int64_t skip = 0) const {
    const std::int64_t start = suffixes[rank];
    const std::int64_t most = std::min(size - start, target_size);
    return skip + static_cast<std::int64_t>(MatchLength(base + start + skip, target + skip,
                                                        static_cast<std::size_t>(most - skip)));
  }
};

struct SuffixHit {
  std::int64_t rank = -1;  // -1: no suffix shares the target's first three bytes
  std::int64_t length = 0;
};

// The rank of a longest match of `target`. The lengths in common with the
// search's two bounds are kept, so that each comparison skips what both
// share with the target. Among the ranks that share the target's first
// three bytes when there is a prefix table: without any, no match is long
// enough to matter, and there is no rank.
inline SuffixHit FindLongestSuffix(const SuffixStretchView& stretch, const std::uint8_t* target,
                                   std::int64_t target_size) {
  std::int64_t low = 0;
  std::int64_t high = stretch.size - 1;
  if (stretch.first_rank != nullptr && target_size >= 3) {
    const std::uint32_t key = static_cast<std::uint32_t>(target[0]) << 16 |
                              static_cast<std::uint32_t>(target[1]) << 8 | target[2];
    if (stretch.first_rank[key + 1] == stretch.first_rank[key]) return SuffixHit{};
    low = stretch.first_rank[key];
    high = static_cast<std::int64_t>(stretch.first_rank[key + 1]) - 1;
  }
  std::int64_t low_common = stretch.Common(low, target, target_size);
  std::int64_t high_common = stretch.Common(high, target, target_size);
  while (high - low >= 2) {
    const std::int64_t middle = low + (high - low) / 2;
    const std::int64_t length =
        stretch.Common(middle, target, target_size, std::min(low_common, high_common));
    const std::int64_t start = stretch.suffixes[middle];
    const bool below = length < target_size && length < stretch.size - start &&
                       stretch.base[start + length] < target[length];
    // A suffix that ends within the target sorts below it too.
    const bool shorter = length == stretch.size - start && length < target_size;
    if (below || shorter) {
      low = middle;
      low_common = length;
    } else {
      high = middle;
      high_common = length;
    }
  }
  return low_common >= high_common ? SuffixHit{low, low_common} : SuffixHit{high, high_common};
}

}  // namespace patcher::delta
