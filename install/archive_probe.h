#pragma once

#include <cstdint>

#include <minizip/ioapi.h>

#include "install/file_system.h"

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
  // Whether the file is an end record alone (an archive comment may follow
  // it): an archive without entries, as zip libraries write one. minizip
  // cannot open it (it never takes an end record at offset 0 for one), so
  // the rebuild treats it as holding no entries without asking minizip.
  bool only_end_record = false;
};

// Probes an open file: its size, then its tail. False when it cannot be read.
bool ProbeArchive(ReadableFile& file, ArchiveProbe* probe);

// Probes the file at `path` (open for reading, seek, tell, read its tail,
// close). False when it cannot be opened or read; nothing is left open
// either way.
bool ProbeArchiveFile(const zlib_filefunc_def& functions, const char* path, ArchiveProbe* probe);

}  // namespace patcher
