#pragma once

// Lane digests: a large delta record's base and result are checked by
// several SHA-1s that can be worked out at once, one a core, instead of one
// SHA-1 over the whole file, which no number of cores makes faster. The
// bytes are cut into blocks of 2^block_shift bytes; block i belongs to lane
// i mod lanes, and each lane's SHA-1 is over its blocks in order. Every byte
// is in exactly one lane, in a fixed place, so the lanes check the bytes as
// strongly as one SHA-1 over them.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace patcher {

// What a record may state (payload/delta_record.h).
inline constexpr unsigned kMaxDeltaLanes = 64;
inline constexpr unsigned kMinLaneBlockShift = 16;
inline constexpr unsigned kMaxLaneBlockShift = 30;

// What the writer uses, for records whose base or result is at least
// kLanedDeltaSize bytes: 8 lanes of 1 MiB blocks.
inline constexpr unsigned kDefaultDeltaLanes = 8;
inline constexpr unsigned kDefaultLaneBlockShift = 20;
inline constexpr std::uint64_t kLanedDeltaSize = 16u << 20;

// The lane of the byte at `offset`.
inline unsigned LaneOf(std::uint64_t offset, unsigned lanes, unsigned block_shift) {
  return static_cast<unsigned>((offset >> block_shift) % lanes);
}

// Readies the SDK's SHA-1 (its CPU's SHA instructions, where it has them)
// before the first digest; thread-safe, and once however often called.
void PrepareSha1();

// The lane digests of bytes handed over in order, on the calling thread:
// for the writer, the checks and the tests. The patcher's threaded form is
// install/lane_pipe.h.
class LaneDigests {
 public:
  LaneDigests(unsigned lanes, unsigned block_shift);
  ~LaneDigests();
  LaneDigests(const LaneDigests&) = delete;
  LaneDigests& operator=(const LaneDigests&) = delete;

  void Update(const std::uint8_t* data, std::size_t size);
  // Each lane's SHA-1, lane after lane (lanes x 20 bytes). Once only.
  void Final(std::uint8_t* digests);

 private:
  struct State;
  std::unique_ptr<State> state_;
  unsigned lanes_;
  unsigned block_shift_;
  std::uint64_t offset_ = 0;
};

}  // namespace patcher
