#pragma once

#include <cstdint>

#include <minizip/ioapi.h>

namespace patcher {

// The length in bytes of the file at `path`, found through `functions` (open
// for reading, seek to the end, tell, close). False when the file cannot be
// opened or measured; nothing is left open either way.
bool MeasureArchiveFile(const zlib_filefunc_def& functions, const char* path, std::uint64_t* size);

}  // namespace patcher
