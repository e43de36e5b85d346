#include "delta/result_writer.h"

#include <cstring>

#include "delta/x64_filter.h"

namespace patcher::delta {

bool ResultWriter::Flush(bool last) {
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

std::uint8_t* ResultWriter::NextBlock() {
  std::uint8_t* lent = filter_ == kFilterNone ? output_.Lend() : nullptr;
  return lent != nullptr ? lent : own_;
}

}  // namespace patcher::delta
