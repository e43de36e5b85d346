// ApplyDelta over arbitrary streams. The input is
//   u16 base size, u24 result size, the base's bytes, the stream
// (little-endian; the sizes cut to what the input holds). ApplyDelta must
// finish only when DeltaIsWellFormed holds, and then with exactly the
// result's size in bytes, the same whether it makes the result in its own
// block or in blocks the output lends. An operations stream finishes exactly
// when it holds; LZMA data on the base (whose header alone it checks) may
// still fail as malformed while it is decoded.
#include <cstdint>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/delta_format.h"
#include "delta/delta_stream.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class Base : public patcher::delta::DeltaBase {
 public:
  Base(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    FUZZ_CHECK(offset <= size_ && size <= size_ - offset);
    for (std::size_t i = 0; i < size; ++i) data[i] = data_[offset + i];
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

class Output : public patcher::delta::DeltaOutput {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    written += size;
    if (kept.size() < 64) kept.insert(kept.end(), data, data + size);
    return true;
  }
  std::uint64_t written = 0;
  std::vector<std::uint8_t> kept;
};

// Lends its two blocks in turn; each Write of a lent block must be of that
// block, and the bytes must be the same as the applier's own block makes.
class LendingOutput : public Output {
 public:
  std::uint8_t* Lend() override {
    lent_ = blocks_[turn_++ % 2].data();
    return lent_;
  }
  bool Write(const std::uint8_t* data, std::size_t size) override {
    FUZZ_CHECK(lent_ == nullptr || data == lent_);
    lent_ = nullptr;
    return Output::Write(data, size);
  }

 private:
  std::vector<std::uint8_t> blocks_[2] = {
      std::vector<std::uint8_t>(patcher::delta::kApplyBlockSize),
      std::vector<std::uint8_t>(patcher::delta::kApplyBlockSize)};
  std::uint8_t* lent_ = nullptr;
  unsigned turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace patcher::delta;
  if (size < 5) return 0;
  std::size_t base_size = data[0] | data[1] << 8;
  const std::uint64_t result_size =
      data[2] | data[3] << 8 | static_cast<std::uint32_t>(data[4]) << 16;
  data += 5;
  size -= 5;
  if (base_size > size) base_size = size;
  Base base(data, base_size);
  const std::uint8_t* stream = data + base_size;
  const std::size_t stream_size = size - base_size;

  const bool well_formed = DeltaIsWellFormed(stream, stream_size, base_size, result_size);
  Output output;
  const ApplyResult applied = ApplyDelta(stream, stream_size, base, base_size, result_size, output);
  const bool lzma = stream_size != 0 && stream[0] == kLzmaOnBase;
  if (lzma) {
    FUZZ_CHECK(applied != ApplyResult::kDone || well_formed);
  } else {
    FUZZ_CHECK((applied == ApplyResult::kDone) == well_formed);
  }
  FUZZ_CHECK(applied == ApplyResult::kDone || applied == ApplyResult::kMalformed);
  if (applied == ApplyResult::kDone) FUZZ_CHECK(output.written == result_size);
  LendingOutput lending;
  FUZZ_CHECK(ApplyDelta(stream, stream_size, base, base_size, result_size, lending) == applied);
  if (applied == ApplyResult::kDone) {
    FUZZ_CHECK(lending.written == output.written && lending.kept == output.kept);
  }
  return 0;
}
