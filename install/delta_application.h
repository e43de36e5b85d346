#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "delta/delta_apply.h"
#include "payload/delta_record.h"

namespace patcher {

// How applying one delta record ended.
enum class DeltaOutcome {
  kDone,           // the base and the result are the record's
  kBaseDiffers,    // the base's bytes are not the record's base (or cannot be read)
  kResultDiffers,  // the result's SHA-1 (or, where asked, its CRC-32) is not the record's
  kOutputFailed,   // `sink` refused bytes
  kCancelled,
  kNoMemory,
};

// Where a result goes, front to back; false refuses the bytes.
using ResultSink = std::function<bool(const std::uint8_t*, std::size_t)>;

// Applies `record` to `base` (which the caller has found to be of the
// record's base size) into `sink`, hashing the base and the result as the
// bytes go by: each byte of the base is read for its hash once, in order,
// and again only where the delta reads it. A record with lane digests is
// checked by them, a thread a lane (install/lane_pipe.h); one without by
// its whole SHA-1s, each on a thread of its own. With `check_crc` the
// result's CRC-32 must be the record's too.
DeltaOutcome ApplyDeltaRecord(const DeltaRecord& record, delta::DeltaBase& base,
                              const ResultSink& sink, bool check_crc,
                              const std::atomic<bool>* cancel);

// For a target a killed run's commit may have replaced already: hands the
// `size` bytes of `base` on to `sink` as they are, front to back, when they
// are the record's result (size, SHA-1 or lanes, and with `check_crc` CRC-32); else
// kBaseDiffers (the sink may have had bytes by then).
DeltaOutcome CopyIfResult(const DeltaRecord& record, delta::DeltaBase& base, std::uint64_t size,
                          const ResultSink& sink, bool check_crc, const std::atomic<bool>* cancel);

// Raises the failure an outcome other than kDone ends the install with:
// QuietAbort for a cancel, MessageFailure with `write_error` when the
// output failed, UnknownFailure for the rest.
[[noreturn]] void RaiseDeltaOutcome(DeltaOutcome outcome, const char16_t* write_error);

}  // namespace patcher
