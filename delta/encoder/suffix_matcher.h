#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/encoder/delta_pieces.h"

namespace patcher::delta {

struct SuffixMatchOptions {
  unsigned threads = 1;  // the result is cut into this many stretches, matched at once
  // A run of at least this many equal bytes inside an approximate match
  // becomes a kCopy rather than zero differences; 0 keeps them all as kAdd.
  std::size_t copy_run = 0;
  // How many bytes more than the current alignment explains a new exact
  // match must have to start a new alignment.
  std::size_t min_gain = 8;
};

// The suffix arrays of the base, one for each stretch of it: stretches
// sorted apart on several threads, overlapping a little so that a match
// across their border is still found whole up to the overlap. The longest
// match is the longest of each stretch's.
struct SuffixIndex {
  struct Stretch {
    std::size_t start = 0;
    std::size_t size = 0;
    std::vector<std::int32_t> suffixes;
    // For each 3-byte prefix p (big-endian), the first rank whose suffix
    // (padded with zeros) begins at p or above, and a last entry of `size`:
    // where the search for a target starts. Empty for small stretches.
    std::vector<std::uint32_t> first_rank;
  };
  const std::uint8_t* base = nullptr;
  std::size_t base_size = 0;
  std::vector<Stretch> stretches;
};

// Stretches of `stretch` bytes (plus the overlap), those of at least
// `prefix_table_from` bytes with their table of prefixes; the base must
// outlive the index.
SuffixIndex BuildSuffixIndex(const std::uint8_t* base, std::size_t base_size, std::size_t stretch,
                             unsigned threads, std::size_t prefix_table_from);

// Matches the result against the base held whole, with its suffix index:
// approximate matches (mostly equal bytes at one alignment) become kAdd, or
// kCopy where exact, and what lies between them kInsert.
std::vector<PieceList> MatchWithSuffixArray(const SuffixIndex& index, const std::uint8_t* result,
                                            std::size_t result_size,
                                            const SuffixMatchOptions& options);

}  // namespace patcher::delta
