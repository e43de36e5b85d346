#pragma once

// Delta records for `diff` and `build`: for every whole file and new entry
// that names a base (the old file, or the old entry of the same name), the
// delta stream that makes its bytes from the base's (delta_encoder.h).
//
// `diff` keeps a delta only where the container will carry it in fewer
// bytes once compressed: both the delta stream and the whole bytes are run
// through a fast LZMA pass and the smaller wins. Raw sizes would mislead: a
// stream whose kAdd differences are mostly zero is as long as the file yet
// compresses to almost nothing. `build` writes the deltas its manifest
// states, whatever their size.
//
// Several records are encoded at once, each with its own inputs, within a
// memory budget: a record whose base and result together exceed half of it
// is encoded alone, with the encoder's threads on every core. A kept stream
// larger than the in-memory limit for entries waits for the container in a
// temporary file (DeltaPart::stream_source) in the same folder.

#include <cstdint>
#include <filesystem>

#include "tools/patchpack/authoring/delta_inputs.h"
#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

struct DeltaSettings {
  bool only_when_smaller = true;             // false: every record with a base gets its delta
  unsigned workers = 0;                      // records encoded at once; 0: the cores, at most 8
  std::uint64_t memory_budget = 1ull << 30;  // base and result bytes of records in flight
  SideLimits limits;                         // where entries are inflated
  bool progress = true;                      // "making deltas" on stderr (progress_meter.h)
};

// Sets `delta` on the records it keeps; a base or a record that cannot be
// read is an error in `diagnostics`, as is a container the deltas would make
// too large. The records' `base` is left as it is.
void MakeDeltas(PatchContents& contents, const DeltaSettings& settings, Diagnostics& diagnostics);

// The bytes the LZMA pass makes of `size` bytes from `reader`, at the fast
// level the choice uses; throws EnvelopeError when they cannot be read.
std::uint64_t CompressedEstimate(ByteReader& reader, std::uint64_t size);

// Whether that pass makes more than `limit` bytes; it stops once it has.
bool CompressedOver(ByteReader& reader, std::uint64_t size, std::uint64_t limit);

}  // namespace patchpack
