#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patcher {

// Whether the decoded container is well formed as a whole: the version, the
// whole files (path, count, bytes), the archive records (path, new entries
// with their counts and bytes, excluded names), the removals, each list with
// its empty terminator, and not a byte after them. `readable` is what
// decoding produced, `length` what the header promised. Walked once before
// anything is written, so that a malformed container fails while the game
// folder is untouched; the cursor's reads stay checked as ever.
bool ContainerIsWellFormed(const std::uint8_t* data, std::size_t readable, std::size_t length);

// The paths of a well-formed container's targets: its whole files, then its
// archives, in container order.
std::vector<std::string> ContainerTargets(const std::uint8_t* data, std::size_t size);

}  // namespace patcher
