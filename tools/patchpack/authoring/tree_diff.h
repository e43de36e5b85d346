#pragma once

// `diff`: the patch that turns the OLD game tree into the NEW one.
//
// - A file only in NEW, or one that differs and is not a zip archive on both
//   sides, travels whole.
// - A zip archive (recognised by its content) on both sides whose entries
//   differ becomes an archive record (see archive_diff.h).
// - A file only in OLD becomes a removal.
// A changed file sent whole names OLD's file as its base, and a changed entry
// OLD's entry of its name (see delta_making.h); nothing is read for them here.
// Paths are compared without regard to case, as Windows compares them.
// Differences the container cannot express faithfully are errors; folders a
// patch cannot create or delete are warnings. Whole files, archives and
// removals are sorted by their container paths, so the output depends only
// on the trees.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/exclude_patterns.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// What a long diff reports as it goes (see diff_progress.h).
struct DiffProgress {
  // Files and folders found so far in both trees.
  std::function<void(std::uint64_t items)> scanned;
  // Bytes of NEW's files that OLD also has, compared so far, of their total.
  std::function<void(std::uint64_t done, std::uint64_t total)> compared;
  // Each step's end, with its final count.
  std::function<void(std::uint64_t items)> scanning_done;
  std::function<void(std::uint64_t total)> comparing_done;
};

struct TreeDiffOptions {
  std::vector<ExcludePattern> excludes;  // paths of both trees left out
  bool sense_checks = false;             // the warnings of tree_checks.h
  DiffProgress progress;                 // what a long diff reports as it goes
};

// What the summary tells the author beyond the patch's records.
struct TreeDiffReport {
  std::size_t lowered_entries = 0;                      // new entries written in lower case
  std::vector<std::size_t> excluded_old, excluded_new;  // per exclude pattern
};

// Reports OLD or NEW that does not exist or is no folder, or one that is or
// lies inside the other; false then.
bool CheckTreeRoots(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
                    Diagnostics& diagnostics);

// The contents are complete only when `diagnostics` holds no error.
PatchContents DiffTrees(const std::filesystem::path& old_root,
                        const std::filesystem::path& new_root, std::int32_t version,
                        Diagnostics& diagnostics, TreeDiffReport* report = nullptr,
                        const TreeDiffOptions& options = {});

}  // namespace patchpack
