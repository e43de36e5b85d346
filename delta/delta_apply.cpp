#include "delta/delta_apply.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Bra.h"
#include "delta/delta_format.h"
#include "delta/delta_stream.h"
#include "delta/filtered_base.h"
#include "delta/x64_filter.h"

namespace patcher::delta {

namespace {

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
  bool Flush(bool last) {
    std::size_t ready = filled_;
    if (filter_ != kFilterNone) {
      // The last bytes, which no instruction can reach past, stay as they
      // are, as in a one-call conversion.
      const std::uint8_t* stop =
          z7_BranchConvSt_X86_Dec(block_ + branched_, filled_ - branched_,
                                  position_ + static_cast<std::uint32_t>(branched_), &state_);
      branched_ = last ? filled_ : static_cast<std::size_t>(stop - block_);
      ready = branched_;
      if (filter_ == kFilterX64) {
        const std::size_t stopped = ConvertX64(block_, branched_, position_, false);
        if (!last) ready = stopped;
      }
    }
    if (ready != 0 && !output_.Write(block_, ready)) return false;
    position_ += static_cast<std::uint32_t>(ready);
    if (filter_ == kFilterNone) {
      // Everything went: a block the output lent is its own again.
      filled_ = 0;
      if (ready != 0 && !last) block_ = NextBlock();
      return true;
    }
    std::memmove(block_, block_ + ready, filled_ - ready);
    filled_ -= ready;
    branched_ -= ready;
    return true;
  }

 private:
  // An unfiltered stream's result is made in the output's own blocks where
  // it lends them; a filtered one keeps bytes from one block to the next.
  std::uint8_t* NextBlock() {
    std::uint8_t* lent = filter_ == kFilterNone ? output_.Lend() : nullptr;
    return lent != nullptr ? lent : own_;
  }

  DeltaOutput& output_;
  std::uint8_t filter_;
  std::uint8_t* own_;
  std::uint8_t* block_;
  std::size_t filled_ = 0;
  std::size_t branched_ = 0;    // the first bytes, whose branch conversion is undone
  std::uint32_t position_ = 0;  // the conversions count offsets modulo 2^32
  std::uint32_t state_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
};

// The base as the operations read it: blocks read by offset from the base,
// or from its converted form.
class BaseReader {
 public:
  BaseReader(DeltaBase& base, FilteredBase* filtered) : base_(base), filtered_(filtered) {}
  bool Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    if (filtered_ == nullptr) return base_.ReadAt(offset, data, size);
    return filtered_->Read(offset, data, size);
  }

 private:
  DeltaBase& base_;
  FilteredBase* filtered_;
};

}  // namespace

ApplyResult ApplyDelta(const std::uint8_t* data, std::size_t size, DeltaBase& base,
                       std::uint64_t base_size, std::uint64_t result_size, DeltaOutput& output,
                       const std::atomic<bool>* cancel) {
  if (!DeltaIsWellFormed(data, size, base_size, result_size)) return ApplyResult::kMalformed;
  DeltaParts parts;
  SplitDelta(data, size, &parts);
  const bool filtered = parts.filter != kFilterNone;

  std::unique_ptr<std::uint8_t[]> result_block(new (std::nothrow) std::uint8_t[kApplyBlockSize]);
  if (!result_block) return ApplyResult::kNoMemory;
  FilteredBase filtered_base(base, base_size, parts.filter);
  if (filtered) {
    switch (filtered_base.Begin()) {
      case FilteredBase::Start::kDone:
        break;
      case FilteredBase::Start::kNoMemory:
        return ApplyResult::kNoMemory;
      case FilteredBase::Start::kBaseFailed:
        return ApplyResult::kBaseFailed;
    }
  }
  BaseReader reader(base, filtered ? &filtered_base : nullptr);
  ResultWriter writer(output, parts.filter, result_block.get());

  const std::uint8_t* control = parts.control;
  const std::uint8_t* control_end = parts.control + parts.control_size;
  const std::uint8_t* diff = parts.diff;
  const std::uint8_t* extra = parts.extra;
  std::uint64_t position = 0;
  while (control != control_end) {
    std::uint64_t value = 0;
    ReadVarint(&control, control_end, &value);  // the walk above has read it
    std::uint64_t count = value >> 2;
    const Op op = static_cast<Op>(value & 3);
    if (op == Op::kSeek) {
      position = static_cast<std::uint64_t>(static_cast<std::int64_t>(position) + UnZigZag(count));
      continue;
    }
    while (count != 0) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        return ApplyResult::kCancelled;
      }
      std::size_t room = 0;
      std::uint8_t* space = writer.Space(&room);
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
      if (op == Op::kInsert) {
        std::memcpy(space, extra, piece);
        extra += piece;
      } else {
        if (!reader.Read(position, space, piece)) return ApplyResult::kBaseFailed;
        position += piece;
        if (op == Op::kAdd) {
          for (std::size_t i = 0; i < piece; ++i)
            space[i] = static_cast<std::uint8_t>(space[i] + diff[i]);
          diff += piece;
        }
      }
      count -= piece;
      if (!writer.Commit(piece)) return ApplyResult::kOutputFailed;
    }
  }
  if (!writer.Flush(true)) return ApplyResult::kOutputFailed;
  return ApplyResult::kDone;
}

}  // namespace patcher::delta
