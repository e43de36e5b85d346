#pragma once

// Walks a decoded container in the order the install worker and the archive
// rebuild read it, handing each record to the caller once it has been read
// whole. `inspect` prints the records; `wrap` only needs to know the walk
// ends where the patcher's would. The walk reads the block the patcher
// decodes (ContainerCursor) or the container as it is decoded
// (StreamCursor), alike.

#include <functional>
#include <string>

#include "payload/container_cursor.h"
#include "tools/patchpack/wrap/stream_cursor.h"

namespace patchpack {

// One record as `inspect` prints it ("version 12", "file a.txt 3",
// "  add n 2", ...), names in UTF-8.
using RecordSink = std::function<void(const std::string& line)>;

// Empty when the container is sound; otherwise the English reason it is not
// (the records before it have been handed over).
std::string WalkContainer(patcher::ContainerCursor& cursor, const RecordSink& record);
std::string WalkContainer(StreamCursor& cursor, const RecordSink& record);

}  // namespace patchpack
