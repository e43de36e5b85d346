#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/message_table.h"

namespace patchpack {

// Opens the payload exactly as the patcher does (digest, header, decoding).
// Empty when it opens; otherwise the text the patcher would show for it, in
// UTF-8.
std::string PayloadProblem(const std::vector<std::uint8_t>& payload,
                           const patcher::MessageTable& messages);

}  // namespace patchpack
