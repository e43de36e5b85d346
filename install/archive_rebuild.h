#pragma once

#include <string>

#include <minizip/ioapi.h>

#include "install/dialog.h"
#include "install/entry_precompression.h"
#include "install/file_system.h"
#include "install/install_worker.h"
#include "payload/container_cursor.h"
#include "payload/message_texts.h"

namespace patcher {

// What the rebuild of one archive reads besides the container.
struct ArchiveRebuildEnv {
  const DialogFlags& flags;           // the cancel request flag, read at the polling points
  zlib_filefunc_def* file_functions;  // how archives are opened
  LowerCaseName lower_case_name;      // how old entry names are lower-cased
  const MessageTexts& messages;       // for the write-error text
  // New entries compressed ahead of the writer, or none: then minizip
  // compresses each one as it is written. Either way the bytes are the same.
  EntryPrecompressor* precompressed = nullptr;
  // Where the old archive's bytes are read and the temporary archive is
  // created, or none: then both go through `file_functions` as well.
  FileSystem* files = nullptr;
};

// Rebuilds the archive at `archive_path` into `archive_path` + ".updtmp" from
// the rest of its archive record, which it reads through `cursor`: the new
// entries first (a delta entry made from the old entry of its name), then
// every old entry not excluded, copied raw. Raises the
// failure kinds with both archives closed.
//
// minizip reads the old archive's directory and checks each retained entry's
// local header; the entries' bytes themselves go from file to file in
// bounded blocks (or as the file system copies them), never through minizip
// and never all in memory, and the temporary archive's headers and directory
// are written here, byte for byte as minizip's writer lays them out.
void RebuildArchive(const std::string& archive_path, ContainerCursor& cursor,
                    const ArchiveRebuildEnv& env);

}  // namespace patcher
