#include "install/delta_application.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "delta/delta_format.h"
#include "install/delta_bases.h"
#include "install/digest_pipe.h"
#include "install/lane_pipe.h"
#include "payload/failure.h"

namespace patcher {

namespace {

constexpr std::size_t kCopyBlock = 1u << 20;

// The digests of one side, base or result: the whole SHA-1 on a thread of
// its own, or, when the record has lanes, the lane digests on a thread a
// lane. With `inline_hashing` the bytes are hashed as they come instead, on
// no thread and in no blocks of the pipes' own.
class SideDigest {
 public:
  SideDigest(const DeltaRecord& record, bool crc, std::uint64_t size, bool inline_hashing) {
    if (record.lanes != 0) {
      lanes_ = std::make_unique<LanePipe>(record.lanes, record.lane_block_shift, crc,
                                          inline_hashing ? LanePipe::kInline : 0);
    } else {
      whole_ = std::make_unique<DigestPipe>(crc, inline_hashing ? 0 : size);
    }
  }
  DigestFeed& feed() { return lanes_ ? static_cast<DigestFeed&>(*lanes_) : *whole_; }
  LanePipe* lanes() { return lanes_.get(); }
  // True when exactly `size` bytes went by and their digests are
  // `whole_sha1` (or, with lanes, `lane_sha1`); `*crc` gets their CRC-32.
  bool Matches(std::uint64_t size, const std::uint8_t* whole_sha1, const std::uint8_t* lane_sha1,
               std::uint32_t* crc) {
    if (lanes_) return lanes_->Finish(lane_sha1, crc) && lanes_->fed() == size;
    std::uint8_t sha1[20];
    whole_->Finish(sha1, crc);
    return whole_->fed() == size && std::memcmp(sha1, whole_sha1, 20) == 0;
  }

 private:
  std::unique_ptr<LanePipe> lanes_;
  std::unique_ptr<DigestPipe> whole_;
};

// The result handed to the sink and to its digests. With lanes, the
// applier makes the result in the lane pipe's chunks, which are hashed
// where they lie: no copy between making the bytes and writing them.
class SinkOutput : public delta::DeltaOutput {
 public:
  static_assert(LanePipe::kLaneChunk == delta::kApplyBlockSize);
  SinkOutput(const ResultSink& sink, SideDigest& digest) : sink_(sink), digest_(digest) {}
  std::uint8_t* Lend() override {
    lent_ = digest_.lanes() != nullptr ? digest_.lanes()->Lend() : nullptr;
    return lent_;
  }
  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (lent_ != nullptr && data == lent_) {
      lent_ = nullptr;
      digest_.lanes()->FeedLent(size);
    } else {
      digest_.feed().Feed(data, size);
    }
    return sink_(data, size);
  }

 private:
  const ResultSink& sink_;
  SideDigest& digest_;
  std::uint8_t* lent_ = nullptr;
};

}  // namespace

DeltaOutcome ApplyDeltaRecord(const DeltaRecord& record, delta::DeltaBase& base,
                              const ResultSink& sink, bool check_crc,
                              const std::atomic<bool>* cancel) {
  // LZMA data on the base is decoded some ten times slower than SHA-1 runs,
  // so its digests keep up on the applier's thread; and the applier holds
  // the stream's whole dictionary, which leaves no room for the pipes' blocks
  // (12 to 16 MiB) within the install's memory.
  const bool lzma = record.delta.size != 0 && record.delta.data[0] == delta::kLzmaOnBase;
  SideDigest base_digest(record, false, record.base_size, lzma);
  SideDigest result_digest(record, check_crc, record.result_size, lzma);
  HashingBase hashing(base, record.base_size, base_digest.feed());
  SinkOutput output(sink, result_digest);
  switch (delta::ApplyDelta(record.delta.data, record.delta.size, hashing, record.base_size,
                            record.result_size, output, cancel)) {
    case delta::ApplyResult::kDone:
      break;
    case delta::ApplyResult::kMalformed:
      return DeltaOutcome::kResultDiffers;
    case delta::ApplyResult::kBaseFailed:
      return DeltaOutcome::kBaseDiffers;
    case delta::ApplyResult::kOutputFailed:
      return DeltaOutcome::kOutputFailed;
    case delta::ApplyResult::kCancelled:
      return DeltaOutcome::kCancelled;
    case delta::ApplyResult::kNoMemory:
      return DeltaOutcome::kNoMemory;
  }
  if (!hashing.Finish()) return DeltaOutcome::kBaseDiffers;
  std::uint32_t crc = 0;
  if (!base_digest.Matches(record.base_size, record.base_sha1, record.base_lane_sha1, &crc)) {
    return DeltaOutcome::kBaseDiffers;
  }
  if (!result_digest.Matches(record.result_size, record.result_sha1, record.result_lane_sha1,
                             &crc) ||
      (check_crc && crc != record.result_crc)) {
    return DeltaOutcome::kResultDiffers;
  }
  return DeltaOutcome::kDone;
}

DeltaOutcome CopyIfResult(const DeltaRecord& record, delta::DeltaBase& base, std::uint64_t size,
                          const ResultSink& sink, bool check_crc, const std::atomic<bool>* cancel) {
  if (size != record.result_size) return DeltaOutcome::kBaseDiffers;
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kCopyBlock]);
  if (!block) return DeltaOutcome::kNoMemory;
  SideDigest digest(record, check_crc, size, false);
  for (std::uint64_t at = 0; at < size;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return DeltaOutcome::kCancelled;
    }
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kCopyBlock));
    if (!base.ReadAt(at, block.get(), piece)) return DeltaOutcome::kBaseDiffers;
    digest.feed().Feed(block.get(), piece);
    if (!sink(block.get(), piece)) return DeltaOutcome::kOutputFailed;
    at += piece;
  }
  std::uint32_t crc = 0;
  if (!digest.Matches(size, record.result_sha1, record.result_lane_sha1, &crc) ||
      (check_crc && crc != record.result_crc)) {
    return DeltaOutcome::kBaseDiffers;
  }
  return DeltaOutcome::kDone;
}

void RaiseDeltaOutcome(DeltaOutcome outcome, const char16_t* write_error) {
  switch (outcome) {
    case DeltaOutcome::kCancelled:
      throw QuietAbort{};
    case DeltaOutcome::kOutputFailed:
      throw MessageFailure{write_error};
    default:
      throw UnknownFailure{};
  }
}

}  // namespace patcher
