#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/encoder/delta_pieces.h"
#include "delta/encoder/suffix_matcher.h"

namespace patcher::delta {

struct LiteralMatchOptions {
  unsigned threads = 1;  // lists re-parsed at once
  // What a literal byte that repeats nothing before it in the extra part
  // is taken to cost after compression, in bits. Low: on text most of the
  // literals LZMA codes cheaply, and far copies cost more than they save.
  double literal_bits = 1.0;
  // Copies of at least this many bytes, and every kAdd, stay as the matcher
  // found them; the stretches between them are parsed again.
  std::size_t anchor_length = std::size_t{1} << 20;
};

// The matchers' pieces with the inserted stretches, and the short copies
// among them, parsed again by cost: each stretch between the long pieces is
// made of literals and copies from anywhere in the base (found with its
// suffix index), the cheapest way by an estimate of what the operations'
// varints and the literals cost after compression. A copy near where the
// last one ended costs little (a short seek), so the parse keeps to the
// alignment it is on where it can. Lists where nothing is cheaper come out
// as they were.
std::vector<PieceList> MatchLiterals(const SuffixIndex& index, const std::uint8_t* result,
                                     std::size_t result_size, const std::vector<PieceList>& lists,
                                     const LiteralMatchOptions& options);

// Whether the parse is worth its time on these pieces: not where most of
// the result is literals, which are then new bytes rather than edits of the
// base, and where the parse would search the base at nearly every byte.
bool WorthMatchingLiterals(const std::vector<PieceList>& lists, std::uint64_t result_size);

}  // namespace patcher::delta
