#pragma once

// The records of a sound container, read with the patcher's own cursor, for
// what `check` says about each of them.

#include <cstdint>
#include <string>
#include <vector>

#include "payload/container_cursor.h"

namespace patchpack {

struct SizedName {
  std::string name;        // stored bytes
  std::uint64_t size = 0;  // the bytes written: a delta record's result's
  // A delta record: the bytes are made from the old file or entry of that
  // name, which must be `base_size` bytes with SHA-1 `base_sha1`.
  bool delta = false;
  std::uint64_t base_size = 0;
  std::uint8_t base_sha1[20] = {};
  // The result's: an old file that is already the result (a killed run's
  // commit replaced it) is taken as it is.
  std::uint8_t result_sha1[20] = {};
};

struct ArchiveRecord {
  std::string path;
  std::vector<SizedName> added;       // new entries, in container order
  std::vector<std::string> excluded;  // the dropped names
};

struct ContainerRecords {
  std::int32_t version = 0;
  std::vector<SizedName> files;
  std::vector<ArchiveRecord> archives;
  std::vector<std::string> removals;
};

// Reads every record; the cursor raises UnknownFailure for a container cut
// short, which a container the install has read whole never is.
ContainerRecords ReadContainerRecords(patcher::ContainerCursor& cursor);

}  // namespace patchpack
