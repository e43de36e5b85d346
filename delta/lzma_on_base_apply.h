#pragma once

#include <atomic>
#include <cstdint>

#include "delta/delta_apply.h"
#include "delta/delta_stream.h"

namespace patcher::delta {

// Makes the result of a kLzmaOnBase stream (delta_format.h), whose header has
// been read, from `base` into `output`. Holds the dictionary (W bytes), the
// decoder's probabilities, one block of result and, for a filtered stream,
// the converted base's blocks (FilteredBase). Reads the base's last
// min(W, base_size) bytes in blocks into the dictionary, converting them
// first when filtered, then decodes piece by piece. kMalformed for any
// decoding error, data that ends before the result does, or data left over
// once it is complete; polls `cancel` once a block.
ApplyResult ApplyLzmaOnBase(const LzmaOnBaseHeader& header, DeltaBase& base,
                            std::uint64_t base_size, std::uint64_t result_size, DeltaOutput& output,
                            const std::atomic<bool>* cancel);

}  // namespace patcher::delta
