#include "install/delta_application.h"

#include <cstring>

#include "install/delta_bases.h"
#include "install/digest_pipe.h"
#include "payload/failure.h"

namespace patcher {

namespace {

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
