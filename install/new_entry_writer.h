#pragma once

#include <string>

#include <minizip/zip.h>

#include "install/entry_precompression.h"
#include "payload/container_cursor.h"

namespace patcher {

// Writes one new entry into `archive`: opens it under `name` (deflate at level
// 9; no file description, so date and attributes are 0; no extra fields, no
// comment), reads the entry's byte count and bytes from `cursor`, writes them
// where they lie (also when there are none) and closes the entry, which lets
// minizip fill in CRC-32 and sizes. Returns ZIP_OK, or the first result that
// is not, stopping there.
//
// This is the one place that decides how a new entry's bytes become
// compressed data: entries compressed ahead of time can be written here raw
// instead, leaving the rest of the rebuild unchanged.
//
// With `precompressed`, the entry's compressed form is taken from there and
// written raw with the same headers; an entry it cannot supply is compressed
// by minizip as above.
int WriteNewEntry(zipFile archive, const std::string& name, ContainerCursor& cursor,
                  EntryPrecompressor* precompressed = nullptr);

}  // namespace patcher
