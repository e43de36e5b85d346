#pragma once

// Reading the host's files for `build` and `diff`, with reasons on failure.

#include <filesystem>
#include <string>

namespace patchpack {

// A host path as UTF-8, for messages.
std::string HostName(const std::filesystem::path& path);

// Reads the whole file; on failure returns false and sets `error` to a reason
// that can follow the file's name ("cannot be read: ...").
bool ReadHostFile(const std::filesystem::path& path, std::string* bytes, std::string* error);

// Whether both files hold the same bytes, read in blocks so that large files
// are never held whole. False with `error` set when either cannot be read.
bool CompareHostFiles(const std::filesystem::path& a, const std::filesystem::path& b, bool* equal,
                      std::string* error);

}  // namespace patchpack
