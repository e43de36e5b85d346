#pragma once

#include <cstddef>
#include <vector>

#include <minizip/unzip.h>

namespace patcher {

// The old archive's current entry as the rebuild sees it: its directory
// fields and its name, zero-terminated. The name buffer is reused from entry
// to entry and grows for names longer than the usual 256 bytes.
struct OldEntry {
  unz_file_info64 info{};
  std::vector<char> name = std::vector<char>(257);

  // The name's length up to its terminator (a zero byte inside a stored name
  // ends it, as it does for every C string minizip is given).
  std::size_t NameLength() const;
};

// Fills `entry` from the old archive's current entry, the whole name however
// long. False when minizip cannot read the directory record.
bool ReadOldEntry(unzFile archive, OldEntry& entry);

}  // namespace patcher
