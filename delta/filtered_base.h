#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "delta/delta_apply.h"

namespace patcher::delta {

// The converted form of a filtered stream's base (x86-64 displacements, then
// x86 branches, both from offset 0), read by offset without holding it. The
// conversion of a byte depends on the ones before it, so one pass over the
// base records, every kConvertStep bytes, where each converter resumes and
// the branch converter's state; a block is then converted on demand from its
// checkpoint, and the last few blocks read are kept.
class FilteredBase {
 public:
  static constexpr std::size_t kConvertStep = std::size_t{1} << 16;
  static constexpr std::size_t kKeptBlocks = 32;

  FilteredBase(DeltaBase& base, std::uint64_t size, std::uint8_t filter)
      : base_(base), size_(size), filter_(filter) {}

  enum class Start { kDone, kNoMemory, kBaseFailed };
  // The pass over the base that records the checkpoints.
  Start Begin();

  // `count` bytes of the converted base from `offset`, within the base.
  bool Read(std::uint64_t offset, std::uint8_t* data, std::size_t count);

 private:
  struct Checkpoint {
    std::uint64_t x64_from = 0;  // where the displacement scan resumes
    std::uint64_t x86_from = 0;  // where the branch converter resumes
    std::uint32_t x86_state = 0;
  };

  bool Convert(std::uint64_t block, std::uint8_t* out);

  DeltaBase& base_;
  std::uint64_t size_;
  std::uint8_t filter_;
  std::uint64_t blocks_ = 0;
  std::unique_ptr<Checkpoint[]> checkpoints_;
  // Two steps and a margin of bytes read before a block is converted.
  std::unique_ptr<std::uint8_t[]> work_;
  std::size_t slots_ = 0;
  std::unique_ptr<std::uint8_t[]> kept_;
  std::unique_ptr<std::uint64_t[]> kept_block_;  // which block each slot holds; blocks_ for none
};

}  // namespace patcher::delta
