#pragma once

#include <cstddef>
#include <cstdint>

namespace patcher::delta {

// A delta stream's parts, where they lie in the stream's bytes.
struct DeltaParts {
  std::uint8_t filter = 0;
  const std::uint8_t* control = nullptr;
  std::size_t control_size = 0;
  const std::uint8_t* diff = nullptr;
  std::size_t diff_size = 0;
  const std::uint8_t* extra = nullptr;
  std::size_t extra_size = 0;
};

// The header of a kLzmaOnBase stream and where its LZMA data lies.
struct LzmaOnBaseHeader {
  std::uint8_t filter = 0;
  std::uint8_t properties = 0;
  std::uint32_t dictionary = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Reads a kLzmaOnBase stream's header; false when the stream is of another
// kind, cut short, or names an unknown filter, properties outside the bounds
// or a dictionary outside them.
bool ReadLzmaOnBaseHeader(const std::uint8_t* data, std::size_t size, LzmaOnBaseHeader* header);

// Splits a delta stream into its parts; false when its header is malformed,
// names an unknown filter, or its parts do not fill the stream exactly.
bool SplitDelta(const std::uint8_t* data, std::size_t size, DeltaParts* parts);

// Whether the stream is well formed for a base and a result of these sizes.
// An operations stream: its parts split, every operation reads, every position stays within the
// base, each part is used to its last byte and the operations make exactly
// `result_size` bytes. Needs nothing but the stream, so that a damaged
// delta fails before anything is written; the base's and the result's
// digests are the applier's caller's to check. A kLzmaOnBase stream: its
// header reads and a filtered one's base is within kFilteredBaseLimit; its
// LZMA data is checked only as it is decoded, which fails with kMalformed
// as soon as it goes wrong.
bool DeltaIsWellFormed(const std::uint8_t* data, std::size_t size, std::uint64_t base_size,
                       std::uint64_t result_size);

}  // namespace patcher::delta
