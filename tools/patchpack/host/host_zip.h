#pragma once

// Opening a zip archive for reading by path with minizip: through the wide
// Win32 file functions on Windows, so that any file name opens.

#include <filesystem>

#include <minizip/unzip.h>

namespace patchpack {

// Null when the file cannot be opened as a zip archive.
unzFile OpenZipForReading(const std::filesystem::path& path);

}  // namespace patchpack
