#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/delta_format.h"

namespace patcher::delta {

// Builds a delta stream operation by operation. Adjacent operations of one
// kind are merged, and empty ones dropped, so that encoders can emit them as
// they find them.
class DeltaStreamWriter {
 public:
  explicit DeltaStreamWriter(std::uint8_t filter = kFilterNone) : filter_(filter) {}

  // `count` base bytes from the position, each plus its byte of `diff`.
  void Add(const std::uint8_t* diff, std::size_t count);
  // `count` base bytes from the position as they are.
  void Copy(std::uint64_t count);
  // `count` literal bytes.
  void Insert(const std::uint8_t* bytes, std::size_t count);
  // Moves the position by `move`.
  void Seek(std::int64_t move);

  // The stream: filter, part sizes, parts.
  std::vector<std::uint8_t> Finish();

 private:
  void Flush();
  void PutOp(Op op, std::uint64_t count);

  std::uint8_t filter_;
  std::vector<std::uint8_t> control_;
  std::vector<std::uint8_t> diff_;
  std::vector<std::uint8_t> extra_;
  Op pending_op_ = Op::kCopy;
  std::uint64_t pending_count_ = 0;  // of pending_op_; a seek's is its zigzag form
  std::int64_t pending_seek_ = 0;
};

// Appends `value` as a varint.
void PutVarint(std::vector<std::uint8_t>* out, std::uint64_t value);

}  // namespace patcher::delta
