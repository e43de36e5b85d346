#pragma once

#include <string>

#include "install/archive_rebuild.h"

namespace patcher {

// The rebuild done wholly through minizip: every retained entry read into one
// buffer by unzReadCurrentFile and written by zipWriteInFileInZip, the
// headers and directory by minizip's writer. It decides the same things as
// RebuildArchive and writes the same bytes, only slower and holding each
// retained entry in memory whole; the tests keep it as the reference the
// fast rebuild is compared against. It reads and writes only through
// `env.file_functions` (env.files is not used).
void RebuildArchiveWithLibrary(const std::string& archive_path, ContainerCursor& cursor,
                               const ArchiveRebuildEnv& env);

}  // namespace patcher
