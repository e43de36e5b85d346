#pragma once

// Where `build` and `diff` may write the payload, checked before any work:
// never inside a game tree the patch is made from (it would replace a game
// file, or be shipped by the next run), never over a file the run reads, and
// only into a folder that exists and takes a new file.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"

namespace patchpack {

struct NamedPath {
  std::string label;  // how messages name it: "NEW", "the manifest", ...
  std::filesystem::path path;
};

struct RunInputs {
  std::vector<NamedPath> folders;  // nothing may be written anywhere below these
  std::vector<NamedPath> files;    // these may not be overwritten
};

// Whether `path`, resolved as below, is `folder` or lies inside it.
bool LiesWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// Paths are compared as the file system resolves them: through symbolic
// links and `..`, and by identity, so that another spelling of the same file
// or folder is caught. Problems are errors under `output` as the author gave
// it. The folder is tried by creating and removing a small file in it.
void CheckOutputPath(const std::filesystem::path& output, const RunInputs& inputs,
                     Diagnostics& diagnostics);

}  // namespace patchpack
