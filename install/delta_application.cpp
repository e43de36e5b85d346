#include "install/delta_application.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "install/delta_bases.h"
#include "install/digest_pipe.h"
#include "payload/failure.h"

namespace patcher {

namespace {

constexpr std::size_t kCopyBlock = 1u << 20;

class SinkOutput : public delta::DeltaOutput {
 public:
  SinkOutput(const ResultSink& sink, DigestPipe& digest) : sink_(sink), digest_(digest) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    digest_.Feed(data, size);
    return sink_(data, size);
  }

 private:
  const ResultSink& sink_;
  DigestPipe& digest_;
};

}  // namespace

DeltaOutcome ApplyDeltaRecord(const DeltaRecord& record, delta::DeltaBase& base,
                              const ResultSink& sink, bool check_crc,
                              const std::atomic<bool>* cancel) {
  DigestPipe base_digest(false, record.base_size);
  DigestPipe result_digest(check_crc, record.result_size);
  HashingBase hashing(base, record.base_size, base_digest);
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
  std::uint8_t sha1[20];
  std::uint32_t crc = 0;
  base_digest.Finish(sha1, &crc);
  if (base_digest.fed() != record.base_size || std::memcmp(sha1, record.base_sha1, 20) != 0) {
    return DeltaOutcome::kBaseDiffers;
  }
  result_digest.Finish(sha1, &crc);
  if (result_digest.fed() != record.result_size || std::memcmp(sha1, record.result_sha1, 20) != 0 ||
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
  DigestPipe digest(check_crc, size);
  for (std::uint64_t at = 0; at < size;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return DeltaOutcome::kCancelled;
    }
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kCopyBlock));
    if (!base.ReadAt(at, block.get(), piece)) return DeltaOutcome::kBaseDiffers;
    digest.Feed(block.get(), piece);
    if (!sink(block.get(), piece)) return DeltaOutcome::kOutputFailed;
    at += piece;
  }
  std::uint8_t sha1[20];
  std::uint32_t crc = 0;
  digest.Finish(sha1, &crc);
  if (std::memcmp(sha1, record.result_sha1, 20) != 0 || (check_crc && crc != record.result_crc)) {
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
