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
  std::uint64_t size = 0;  // of the bytes written: a delta record's result size
  bool delta = false;      // made from the old bytes by a delta record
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
