#pragma once

#include <cstddef>
#include <cstdint>

#include "Bra.h"
#include "delta/delta_apply.h"
#include "delta/delta_format.h"

namespace patcher::delta {

// Collects the result in one block and hands it on when full. For a
// filtered stream it converts the bytes back first, keeping the few at the
// block's end that an instruction may still reach into for the next block:
// the x86 branch conversion is undone first, then (kFilterX64) the x86-64
// one, over the bytes the first has finished.
class ResultWriter {
 public:
  ResultWriter(DeltaOutput& output, std::uint8_t filter, std::uint8_t* block)
      : output_(output), filter_(filter), own_(block), block_(NextBlock()) {}

  // Room in the block: at least one byte while the writer is sound.
  std::uint8_t* Space(std::size_t* room) {
    *room = kApplyBlockSize - filled_;
    return block_ + filled_;
  }
  bool Commit(std::size_t count) {
    filled_ += count;
    return filled_ < kApplyBlockSize || Flush(false);
  }
  // Hands on what is ready; `last`: everything, the result being complete.
  bool Flush(bool last);

 private:
  // An unfiltered stream's result is made in the output's own blocks where
  // it lends them; a filtered one keeps bytes from one block to the next.
  std::uint8_t* NextBlock();

  DeltaOutput& output_;
  std::uint8_t filter_;
  std::uint8_t* own_;
  std::uint8_t* block_;
  std::size_t filled_ = 0;
  std::size_t branched_ = 0;    // the first bytes, whose branch conversion is undone
  std::uint32_t position_ = 0;  // the conversions count offsets modulo 2^32
  std::uint32_t state_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
};

}  // namespace patcher::delta
