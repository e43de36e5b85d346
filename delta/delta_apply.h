#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace patcher::delta {

// The old bytes a delta is applied to, read by offset: the file on disk, or
// an archive's old entry.
class DeltaBase {
 public:
  virtual ~DeltaBase() = default;
  // Reads exactly `size` bytes from `offset`; false when they cannot be read.
  virtual bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
};

// Where the result goes, front to back.
class DeltaOutput {
 public:
  virtual ~DeltaOutput() = default;
  // Takes all `size` bytes; false when they cannot be written.
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
  // A block of kApplyBlockSize bytes of the output's own for the applier to
  // make the next bytes in, so that they need not be copied again: the next
  // Write is given that block, from its start, and the output has it back.
  // Null (as here) when it has none; the applier then uses a block of its
  // own. Only asked for by an unfiltered stream.
  virtual std::uint8_t* Lend() { return nullptr; }
};

enum class ApplyResult {
  kDone,
  kMalformed,     // the stream is not well formed for these sizes
  kBaseFailed,    // the base could not be read
  kOutputFailed,  // the output would not take the bytes
  kCancelled,     // `cancel` was set
  kNoMemory,      // the buffers could not be had
};

// The most the applier holds besides the stream: its two blocks, and for a
// filtered stream 2 MiB of converted base (FilteredBase) and 24 bytes for
// each 64 KiB of base. A kLzmaOnBase stream holds its dictionary (at most
// kLzmaOnBaseDictionaryLimit) and one block instead of the two, and the
// decoder's probabilities (under 32 KiB).
inline constexpr std::size_t kApplyBlockSize = 1u << 20;

// Makes the result of the delta stream `data` from `base` (of `base_size`
// bytes) into `output`, which gets exactly `result_size` bytes when this
// returns kDone. The stream is checked as it is read, so a malformed one
// stops with kMalformed (output may have had some bytes): an operations
// stream before anything is written, LZMA data as it is decoded. Reads the base in
// blocks by offset and never holds it; a filtered stream's base is read once
// whole first, to record where its conversion resumes. Polls `cancel` once a
// block.
ApplyResult ApplyDelta(const std::uint8_t* data, std::size_t size, DeltaBase& base,
                       std::uint64_t base_size, std::uint64_t result_size, DeltaOutput& output,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace patcher::delta
