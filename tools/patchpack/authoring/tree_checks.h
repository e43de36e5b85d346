#pragma once

// Whether a patch made by `diff` makes sense, as warnings (errors with
// --strict): trees that are not game folders as players have them, a version
// stamp that disagrees with --version or is missing from NEW, an OLD the
// patcher would refuse to patch, trees that look swapped, and a patch that
// changes nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/host_tree.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// The files by which the patcher recognises a game folder, as stored paths.
inline constexpr const char* kGameMarkers[] = {"gf.exe", "data\\game.ini"};

// Checks made on the scanned trees, before they are compared.
// `stamp_left_out`: an exclude pattern names curver.txt, so that NEW's lack
// of one is no mistake.
void CheckTrees(const std::filesystem::path& old_root, const HostTree& old_tree,
                const std::filesystem::path& new_root, const HostTree& new_tree,
                std::int32_t version, Diagnostics& diagnostics, bool stamp_left_out = false);

// Checks made on the patch found: one that carries nothing but the version
// stamp changes nothing the patcher does not do itself. `whole_files` are the
// stored paths of the files sent whole; `other_records` whether there are
// archive records or removals.
void CheckPatchChangesSomething(const std::filesystem::path& old_root,
                                const std::filesystem::path& new_root,
                                const std::vector<std::string>& whole_files, bool other_records,
                                Diagnostics& diagnostics);

}  // namespace patchpack
