#include "delta/filtered_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Bra.h"
#include "delta/delta_format.h"
#include "delta/x64_filter.h"

namespace patcher::delta {

namespace {

// Bytes read past a block before converting it: more than either converter
// looks ahead, so that the block's bytes come out as in a conversion of
// the whole base.
constexpr std::size_t kMargin = 32;
// A block's checkpoint lies at most a step and a few bytes before it.
constexpr std::size_t kWorkSize = 2 * FilteredBase::kConvertStep + 2 * kMargin;

}  // namespace

FilteredBase::Start FilteredBase::Begin() {
  blocks_ = (size_ + kConvertStep - 1) / kConvertStep;
  slots_ = static_cast<std::size_t>(std::min<std::uint64_t>(kKeptBlocks, blocks_));
  checkpoints_.reset(new (std::nothrow) Checkpoint[std::max<std::uint64_t>(blocks_, 1)]);
  work_.reset(new (std::nothrow) std::uint8_t[kWorkSize]);
  kept_.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(slots_, 1) * kConvertStep]);
  kept_block_.reset(new (std::nothrow) std::uint64_t[std::max<std::size_t>(slots_, 1)]);
  if (!checkpoints_ || !work_ || !kept_ || !kept_block_) return Start::kNoMemory;
  std::fill(kept_block_.get(), kept_block_.get() + slots_, blocks_);
  if (blocks_ == 0) return Start::kDone;

  // The work buffer holds the base from `held` to `loaded`; the displacement
  // scan has decided everything before `x64`, the branch converter
  // everything before `x86`. Bytes the scan has decided are never changed
  // by a later decision, so converting again from the scan's position after
  // one step and the branch converter's after the next gives those bytes.
  const bool x64 = filter_ == kFilterX64;
  std::uint8_t* work = work_.get();
  std::uint64_t held = 0;
  std::uint64_t loaded = 0;
  std::uint64_t x64_done = 0;
  std::uint64_t x86_done = 0;
  std::uint32_t state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  checkpoints_[0] = Checkpoint{0, 0, state};
  for (std::uint64_t block = 0; block + 1 < blocks_; ++block) {
    const std::uint64_t end = (block + 1) * kConvertStep;
    const auto more = static_cast<std::size_t>(end - loaded);
    if (!base_.ReadAt(loaded, work + (loaded - held), more)) return Start::kBaseFailed;
    loaded = end;
    const std::uint64_t x64_before = x64_done;
    std::uint64_t limit = end;
    if (x64) {
      x64_done += ConvertX64(work + (x64_done - held), static_cast<std::size_t>(end - x64_done),
                             static_cast<std::uint32_t>(x64_done), true);
      limit = x64_done;
    }
    const std::uint8_t* stop = z7_BranchConvSt_X86_Enc(
        work + (x86_done - held), static_cast<std::size_t>(limit - x86_done),
        static_cast<std::uint32_t>(x86_done), &state);
    x86_done = held + static_cast<std::uint64_t>(stop - work);
    checkpoints_[block + 1] = Checkpoint{x64 ? x64_before : x86_done, x86_done, state};
    // Keep what the branch converter has yet to see.
    std::memmove(work, work + (x86_done - held), static_cast<std::size_t>(loaded - x86_done));
    held = x86_done;
  }
  return Start::kDone;
}

bool FilteredBase::Convert(std::uint64_t block, std::uint8_t* out) {
  const Checkpoint& from = checkpoints_[block];
  const std::uint64_t begin = block * kConvertStep;
  const std::uint64_t end = std::min<std::uint64_t>(begin + kConvertStep, size_);
  const std::uint64_t read_end = std::min<std::uint64_t>(end + kMargin, size_);
  const auto length = static_cast<std::size_t>(read_end - from.x64_from);
  std::uint8_t* work = work_.get();
  if (!base_.ReadAt(from.x64_from, work, length)) return false;
  std::size_t limit = length;
  if (filter_ == kFilterX64) {
    const std::size_t stopped =
        ConvertX64(work, length, static_cast<std::uint32_t>(from.x64_from), true);
    // Before the base's end the branch converter must not see bytes the
    // scan has yet to decide; at the end both stop as over the whole base.
    if (read_end != size_) limit = stopped;
  }
  const auto skip = static_cast<std::size_t>(from.x86_from - from.x64_from);
  std::uint32_t state = from.x86_state;
  z7_BranchConvSt_X86_Enc(work + skip, limit - skip, static_cast<std::uint32_t>(from.x86_from),
                          &state);
  std::memcpy(out, work + (begin - from.x64_from), static_cast<std::size_t>(end - begin));
  return true;
}

bool FilteredBase::Read(std::uint64_t offset, std::uint8_t* data, std::size_t count) {
  while (count != 0) {
    const std::uint64_t block = offset / kConvertStep;
    const std::size_t slot = static_cast<std::size_t>(block % slots_);
    std::uint8_t* kept = kept_.get() + slot * kConvertStep;
    if (kept_block_[slot] != block) {
      kept_block_[slot] = blocks_;
      if (!Convert(block, kept)) return false;
      kept_block_[slot] = block;
    }
    const auto within = static_cast<std::size_t>(offset - block * kConvertStep);
    const std::size_t piece = std::min(count, kConvertStep - within);
    std::memcpy(data, kept + within, piece);
    data += piece;
    offset += piece;
    count -= piece;
  }
  return true;
}

}  // namespace patcher::delta
