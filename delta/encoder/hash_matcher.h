#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/encoder/delta_encoder.h"
#include "delta/encoder/delta_pieces.h"

namespace patcher::delta {

// Matches the result against the base without holding either whole: the
// base's blocks are indexed by a hash, the result is read in windows and
// hashed at every byte where no match goes on, and candidates are checked
// against the base read by offset. Exact matches become kCopy, a few
// changed bytes inside one become kAdd, the rest kInsert. The inputs are
// read under one lock, so they need not be safe to read from many threads.
bool MatchWithHashes(EncoderInput& base, EncoderInput& result, unsigned threads,
                     std::vector<PieceList>* lists, std::string* error);

}  // namespace patcher::delta
