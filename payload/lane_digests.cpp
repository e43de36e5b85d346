/*
 * Spreads a run of bytes over several SHA-1 states by cutting each update at the block boundaries.
 * offset_ carries on between calls, so the digests do not depend on how the caller portions the
 * bytes.
 */
#include "payload/lane_digests.h"

#include <algorithm>
#include <vector>

#include "Sha1.h"

namespace patcher {

struct LaneDigests::State {
  std::vector<CSha1> lanes;
};

void PrepareSha1() {
  // A local static is initialised once even when threads race here; the comma expression gives the
  // call a value to store.
  static const bool prepared = (Sha1Prepare(), true);
  (void)prepared;
}

LaneDigests::LaneDigests(unsigned lanes, unsigned block_shift)
    : state_(std::make_unique<State>()), lanes_(lanes), block_shift_(block_shift) {
  PrepareSha1();
  state_->lanes.resize(lanes);
  for (CSha1& lane : state_->lanes) Sha1_Init(&lane);
}

LaneDigests::~LaneDigests() = default;

void LaneDigests::Update(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t block = std::uint64_t{1} << block_shift_;
  while (size != 0) {
    // The mask works because a block is a power of two: with a shift of 20 and offset 1500000,
    // 597152 bytes are left.
    const std::uint64_t left_in_block = block - (offset_ & (block - 1));
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_in_block));
    Sha1_Update(&state_->lanes[LaneOf(offset_, lanes_, block_shift_)], data, piece);
    offset_ += piece;
    data += piece;
    size -= piece;
  }
}

void LaneDigests::Final(std::uint8_t* digests) {
  for (unsigned i = 0; i < lanes_; ++i) Sha1_Final(&state_->lanes[i], digests + 20 * i);
}

}  // namespace patcher
