/*
 * Rebuilds a result from a base and a delta by running the delta's list of operations. The delta
 * is checked first; one in the LZMA-on-base form goes to ApplyLzmaOnBase, any other is split into
 * control, diff and extra streams that are read side by side. Bytes come from the base through
 * BaseReader or from the extra stream, are put straight into the space ResultWriter lends, and go
 * on to the output piece by piece. Any failure ends the run with its own ApplyResult, and pieces
 * already committed are not taken back here.
 */
#include "delta/delta_apply.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "delta/delta_format.h"
#include "delta/delta_stream.h"
#include "delta/filtered_base.h"
#include "delta/lzma_on_base_apply.h"
#include "delta/result_writer.h"

namespace patcher::delta {

namespace {

// The base as the operations read it: blocks read by offset from the base,
// or from its converted form.
class BaseReader {
 public:
  BaseReader(DeltaBase& base, FilteredBase* filtered) : base_(base), filtered_(filtered) {}
  bool Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    // filtered_ is null when the delta names no filter; offsets then refer to the base itself,
    // otherwise to its converted form.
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
  // This must stay first: the code below ignores what ReadVarint returns and does not check the
  // ends of diff and extra itself.
  if (!DeltaIsWellFormed(data, size, base_size, result_size)) return ApplyResult::kMalformed;
  LzmaOnBaseHeader header;
  if (ReadLzmaOnBaseHeader(data, size, &header)) {
    return ApplyLzmaOnBase(header, base, base_size, result_size, output, cancel);
  }
  DeltaParts parts;
  SplitDelta(data, size, &parts);
  const bool filtered = parts.filter != kFilterNone;

  // Declared before the writer, which works in this block, so that it is freed only after the
  // writer is gone.
  std::unique_ptr<std::uint8_t[]> result_block(new (std::nothrow) std::uint8_t[kApplyBlockSize]);
  if (!result_block) return ApplyResult::kNoMemory;
  FilteredBase filtered_base(base, base_size, parts.filter);
  if (filtered) {
    // Begin runs only when there is a filter, and before the first Read of the converted form.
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
    // The low two bits are the operation, the rest its count: a value of 22 is operation 2 with a
    // count of 5.
    std::uint64_t count = value >> 2;
    const Op op = static_cast<Op>(value & 3);
    if (op == Op::kSeek) {
      // For a seek the count is a zigzag-coded signed distance, so the position can go back: 3
      // stands for -2 and moves 100 to 98. Nothing is written.
      position = static_cast<std::uint64_t>(static_cast<std::int64_t>(position) + UnZigZag(count));
      continue;
    }
    while (count != 0) {
      // Asked before every piece, so a long operation can be stopped midway. Relaxed order is
      // enough, since no other data is read on the strength of the flag.
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        return ApplyResult::kCancelled;
      }
      std::size_t room = 0;
      std::uint8_t* space = writer.Space(&room);
      // An operation may be larger than the free space: a count of 10 with room for 4 writes 4 and
      // leaves 6 for the next round.
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
      if (op == Op::kInsert) {
        // Inserted bytes leave the base position where it was.
        std::memcpy(space, extra, piece);
        extra += piece;
      } else {
        if (!reader.Read(position, space, piece)) return ApplyResult::kBaseFailed;
        position += piece;
        if (op == Op::kAdd) {
          for (std::size_t i = 0; i < piece; ++i)
            space[i] = static_cast<std::uint8_t>(space[i] + diff[i]);
          // diff moves only for kAdd, extra only for kInsert; the sums wrap at 256, so 250 plus 10
          // gives 4.
          diff += piece;
        }
      }
      count -= piece;
      if (!writer.Commit(piece)) return ApplyResult::kOutputFailed;
    }
  }
  // The result counts as done only once this last flush has succeeded.
  if (!writer.Flush(true)) return ApplyResult::kOutputFailed;
  return ApplyResult::kDone;
}

}  // namespace patcher::delta
