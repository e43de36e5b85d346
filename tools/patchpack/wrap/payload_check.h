#pragma once

// A payload checked exactly as the patcher checks it (digest, header,
// decoding, then a walk of the container), with the author told in English
// why it would be refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "payload/container_cursor.h"
#include "tools/patchpack/wrap/container_walk.h"
#include "ui/message_table.h"

namespace patchpack {

struct PayloadProblem {
  std::string player_text;  // what the patcher would show, UTF-8 (Russian)
  std::string reason;       // why, in English, for the author
};

// The patch version, when the payload is sound.
struct PayloadCheck {
  std::optional<PayloadProblem> problem;
  std::int32_t version = 0;
};

// Opens the payload as the patcher does and walks its container, handing each
// record to `record` (which may be empty) as it is read.
PayloadCheck CheckPayload(const std::vector<std::uint8_t>& payload,
                          const patcher::MessageTable& messages, const RecordSink& record = {});

}  // namespace patchpack
