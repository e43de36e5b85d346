/*
 * Collects operations into three growing buffers and joins them behind a header in Finish. The
 * latest run of one kind stays pending in PutOp, and Flush encodes it once another kind arrives or
 * the stream ends. Add and Insert store their bytes at once, which is sound because those parts
 * are read in operation order however the runs merge.
 */
#include "delta/delta_stream_writer.h"

#include <cstring>

namespace patcher::delta {

void PutVarint(std::vector<std::uint8_t>* out, std::uint64_t value) {
  while (value >= 0x80) {
    // Low seven bits go first, with the top bit set while more follow: 300 becomes 0xAC 0x02. Zero
    // still takes one byte.
    out->push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<std::uint8_t>(value));
}

void DeltaStreamWriter::PutOp(Op op, std::uint64_t count) {
  if (op == Op::kSeek) {
    if (pending_op_ != Op::kSeek) Flush();
    pending_op_ = Op::kSeek;
    // The count carries a signed move in unsigned form, so the cast restores it; moves of 10 and
    // -4 become one seek of 6.
    pending_seek_ += static_cast<std::int64_t>(count);
    return;
  }
  // Returning before the flush keeps an empty operation from splitting a run.
  if (count == 0) return;
  if (pending_op_ != op) Flush();
  pending_op_ = op;
  pending_count_ += count;
}

void DeltaStreamWriter::Flush() {
  if (pending_op_ == Op::kSeek) {
    if (pending_seek_ != 0) {
      // Zigzag keeps short backward moves short: -3 becomes 5, then 5 << 2 | 3 = 23.
      PutVarint(&control_, ZigZag(pending_seek_) << 2 | static_cast<std::uint64_t>(Op::kSeek));
    }
    pending_seek_ = 0;
  } else if (pending_count_ != 0) {
    PutVarint(&control_, pending_count_ << 2 | static_cast<std::uint64_t>(pending_op_));
  }
  pending_count_ = 0;
}

void DeltaStreamWriter::Add(const std::uint8_t* diff, std::size_t count) {
  PutOp(Op::kAdd, count);
  diff_.insert(diff_.end(), diff, diff + count);
}

void DeltaStreamWriter::Copy(std::uint64_t count) { PutOp(Op::kCopy, count); }

void DeltaStreamWriter::Insert(const std::uint8_t* bytes, std::size_t count) {
  PutOp(Op::kInsert, count);
  extra_.insert(extra_.end(), bytes, bytes + count);
}

void DeltaStreamWriter::Seek(std::int64_t move) {
  PutOp(Op::kSeek, static_cast<std::uint64_t>(move));
}

std::vector<std::uint8_t> DeltaStreamWriter::Finish() {
  // Must come before the header, because it may still lengthen control_, whose size is written
  // there.
  Flush();
  std::vector<std::uint8_t> header{filter_};
  PutVarint(&header, control_.size());
  PutVarint(&header, diff_.size());
  PutVarint(&header, extra_.size());
  // Sized once and filled in place: no reallocation, whatever the parts.
  std::vector<std::uint8_t> stream(header.size() + control_.size() + diff_.size() + extra_.size());
  std::uint8_t* out = stream.data();
  for (const std::vector<std::uint8_t>* part : {&header, &control_, &diff_, &extra_}) {
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!part->empty()) std::memcpy(out, part->data(), part->size());
    out += part->size();
  }
  return stream;
}

}  // namespace patcher::delta
