/*
 * Opens a zip through minizip, on Windows with a function table that makes it take the path as
 * wide characters.
 */
#include "tools/patchpack/host/host_zip.h"

#ifdef _WIN32
#include <minizip/iowin32.h>
#endif

namespace patchpack {

unzFile OpenZipForReading(const std::filesystem::path& path) {
#ifdef _WIN32
  zlib_filefunc64_def functions;
  fill_win32_filefunc64W(&functions);
  return unzOpen2_64(path.c_str(), &functions);
#else
  return unzOpen64(path.c_str());
#endif
}

}  // namespace patchpack
