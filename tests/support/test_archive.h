#pragma once

#include <string>
#include <utility>
#include <vector>

namespace patcher::testing {

// One entry of a zip archive: its name as stored and its unpacked bytes.
using ArchiveEntry = std::pair<std::string, std::string>;

// Writes a zip archive at the host path `path` with minizip: the entries in
// this order, deflated at level 6 (stored when `deflate` is false).
void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries,
                  bool deflate = true);

// The entries of the archive at the host path `path`, in central-directory
// order, unpacked and CRC-checked; throws std::runtime_error when it is not a
// readable archive.
std::vector<ArchiveEntry> ReadArchive(const std::string& path);

}  // namespace patcher::testing
