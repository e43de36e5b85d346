#pragma once

#include <cstdint>

#include <minizip/ioapi.h>

namespace patcher {

// What the rebuild learns about the old archive's file before minizip opens
// it, read through the same file functions.
struct ArchiveProbe {
  // The file's length: no entry can claim more bytes than this.
  std::uint64_t size = 0;
  // Where the central directory starts, as the last end record places it
  // (its own position when it gives no sound size, the file's length when
  // there is none): no entry's data reach past it.
  std::uint64_t directory_start = 0;
  // Whether the last end-of-central-directory record lies wholly inside the
  // file and counts no entries. minizip reads a record cut short by the end
  // of the file as zeros, which would make a truncated archive look empty.
  bool complete_empty_directory = false;
};

// Probes the file at `path` (open for reading, seek, tell, read its tail,
// close). False when it cannot be opened or read; nothing is left open
// either way.
bool ProbeArchiveFile(const zlib_filefunc_def& functions, const char* path, ArchiveProbe* probe);

}  // namespace patcher
