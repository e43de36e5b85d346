#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <minizip/unzip.h>

namespace patcher {

// The old archive's current entry as the rebuild sees it: its directory
// fields, its name, zero-terminated, and its central-directory extra field.
// The buffers are reused from entry to entry and grow for names longer than
// the usual 256 bytes and for long extra fields.
struct OldEntry {
  unz_file_info64 info{};
  std::vector<char> name = std::vector<char>(257);
  std::vector<char> extra = std::vector<char>(256);
  // Set by the walk over the old entries: whether `name` is the stored name
  // as it was (EntryNameKind), rather than lower-cased.
  bool name_kept = false;

  // The name's length up to its terminator (a zero byte inside a stored name
  // ends it, as it does for every C string minizip is given).
  std::size_t NameLength() const;
  std::string_view CentralExtra() const;
  // What the copy writes beside a name kept as stored, so that readers go on
  // reading it as they did: flag bit 11 when the old entry had it, and the
  // old Unicode path extra field, which still matches the unchanged name
  // (for the local and the central header alike). Nothing for a lower-cased
  // name: its marks would describe another name.
  std::uint16_t KeptNameFlag() const;
  std::string_view KeptNameExtra() const;
};

// Fills `entry` from the old archive's current entry, the whole name and
// central extra field however long. False when minizip cannot read the
// directory record.
bool ReadOldEntry(unzFile archive, OldEntry& entry);

}  // namespace patcher
