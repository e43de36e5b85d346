#pragma once

// The sources of whole files and new entries for the container: the host
// file or the zip archive entry is read again, in blocks, when the encoder
// reaches it, so that no file or entry is held whole while compressing.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tools/patchpack/authoring/zip_reader.h"
#include "tools/patchpack/writer/byte_source.h"

namespace patchpack {

// A file of `size` bytes (its size when the patch was worked out).
std::shared_ptr<const ByteSource> HostFileSource(const std::filesystem::path& path,
                                                 std::uint64_t size);

// The uncompressed bytes of `entry` in the zip archive `archive`; its CRC-32
// is checked when the last byte has been read.
std::shared_ptr<const ByteSource> ZipEntrySource(const std::filesystem::path& archive,
                                                 const ZipEntryInfo& entry);

// Whether the host file can be opened for reading; otherwise false with a
// reason that can follow its name ("cannot be read: ...").
bool CanReadHostFile(const std::filesystem::path& path, std::string* error);

}  // namespace patchpack
