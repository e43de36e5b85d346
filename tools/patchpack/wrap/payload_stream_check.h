#pragma once

// A payload checked exactly as the patcher checks it (digest, header,
// decoding, then a walk of the container) while it is read from its file in
// blocks: one pass over the bytes, which are hashed, decoded and walked as
// they arrive. Memory is the decoder's window and a few blocks, not the
// payload's or the container's size.
//
// The records are handed over only once the whole payload has proved sound
// up to them, as the patcher walks only a container that decoded whole:
// they are held (up to a bound) while the pass runs, and when there are more
// than that a second pass walks the container again to hand them over.

#include <cstdint>
#include <functional>
#include <optional>

#include "tools/patchpack/wrap/container_decoder.h"
#include "tools/patchpack/wrap/input_file.h"
#include "tools/patchpack/wrap/payload_check.h"
#include "tools/patchpack/writer/sha1_digest.h"
#include "ui/message_table.h"

namespace patchpack {

// What the author is told about the payload before its records.
struct PayloadFacts {
  std::uint64_t size = 0;
  Sha1Bytes sha1{};  // of the whole payload, its own SHA-1 trailer included
  // The container's size from the header, once the digest has proved the
  // header intact (and its upper half is zero).
  std::optional<std::uint32_t> container_size;
};

struct PayloadFileCheck {
  PayloadFacts facts;
  PayloadCheck check;
};

// How much the check may hold; the defaults are the tool's, tests make them
// small to reach every path with small payloads.
struct StreamCheckLimits {
  std::uint32_t window = kDecoderWindow;
  std::size_t held_record_bytes = 8u << 20;
};

// Checks the payload at `range` of `file`. `facts` (optional) is called once
// the pass is done, before any record goes to `record` (optional). A
// stream that fails to decode and whose container is longer than the window
// is checked again the patcher's way, by CheckPayload on the payload read
// whole (see container_decoder.h). Throws std::runtime_error when the file
// cannot be read.
PayloadFileCheck CheckPayloadFile(const InputFile& file, const FileRange& range,
                                  const patcher::MessageTable& messages,
                                  const std::function<void(const PayloadFacts&)>& facts = {},
                                  const RecordSink& record = {},
                                  const StreamCheckLimits& limits = {});

}  // namespace patchpack
