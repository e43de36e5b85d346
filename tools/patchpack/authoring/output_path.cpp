/*
 * Rejects an output path that would damage the inputs of the run or could not be written,
 * reporting the first problem found and stopping there. The path is resolved once, then compared
 * by file identity with the input folders at each level up to the root, and with the input files.
 * Only after those tests is a probe file made, so that the probe itself does not land in an input
 * tree.
 */
#include "tools/patchpack/authoring/output_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "tools/patchpack/authoring/host_files.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

// The path the file system would reach: links and `..` resolved as far as
// the path exists, the rest taken as written.
fs::path Resolved(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // The fallback folds `..` in the text alone, without looking at links.
  if (error) return path.lexically_normal();
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

bool SameEntry(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// The input folder that holds `resolved` (or is it), if any.
const NamedPath* EnclosingFolder(const fs::path& resolved, const std::vector<NamedPath>& folders) {
  std::error_code error;
  // The output need not exist yet, so missing levels are skipped and the climb goes on. For
  // /game/new/out.bin and the folder /game it tries out.bin, new and then game, where it matches;
  // /game2 would not match, as a text prefix would. A root is its own parent, which ends the loop.
  for (fs::path at = resolved;; at = at.parent_path()) {
    if (fs::exists(at, error)) {
      for (const NamedPath& folder : folders) {
        if (SameEntry(at, folder.path)) return &folder;
      }
    }
    if (at == at.parent_path()) return nullptr;
  }
}

// Creates and removes a file of a name no run uses; the reason it failed, or "".
std::string ProbeFolder(const fs::path& folder) {
  std::random_device random;
  char name[48];
  std::snprintf(name, sizeof name, ".patchpack-probe-%08x%08x", random(), random());
  const fs::path probe = folder / name;
  // Cleared so that an old value is not taken for the reason, since a stream need not set errno;
  // EACCES stands in when it stays 0.
  errno = 0;
  // Opened through the path itself, so that names outside the ANSI code page
  // work on Windows too.
  std::ofstream file(probe, std::ios::binary);
  if (!file) return std::strerror(errno != 0 ? errno : EACCES);
  file.close();
  // Saved before fs::remove can change errno.
  const int close_error = errno;
  const bool closed = !file.fail();
  std::error_code ignored;
  fs::remove(probe, ignored);
  return closed ? "" : std::strerror(close_error != 0 ? close_error : EIO);
}

}  // namespace

bool LiesWithin(const fs::path& path, const fs::path& folder) {
  // The folder list is a temporary that lives until this expression ends, so the pointer may be
  // tested here but not kept.
  return EnclosingFolder(Resolved(path), {{"", folder}}) != nullptr;
}

void CheckOutputPath(const fs::path& output, const RunInputs& inputs, Diagnostics& diagnostics) {
  const std::string where = HostName(output);
  if (output.empty()) {
    diagnostics.Error("-o", 0, "names no file");
    return;
  }
  const fs::path resolved = Resolved(output);
  if (const NamedPath* folder = EnclosingFolder(resolved, inputs.folders)) {
    const std::string relation = SameEntry(resolved, folder->path) ? "is " : "is inside ";
    diagnostics.Error(where, 0,
                      relation + folder->label + " ('" + HostName(folder->path) +
                          "'): the payload would replace the game's own files or be carried by "
                          "the next patch made from it; write it outside the trees");
    return;
  }
  std::error_code error;
  // An output that does not exist yet cannot be one of the input files.
  if (fs::exists(resolved, error)) {
    for (const NamedPath& file : inputs.files) {
      if (SameEntry(resolved, file.path)) {
        diagnostics.Error(where, 0,
                          "is " + file.label + "; writing the payload there would destroy it");
        return;
      }
    }
  }
  if (fs::is_directory(resolved, error)) {
    diagnostics.Error(
        where, 0, "is a folder; name the payload file, as in -o " + HostName(output / "patch.bin"));
    return;
  }
  fs::path given_folder = output.parent_path();
  // A bare name such as patch.bin has an empty parent, so messages show "." for it; the tests
  // below use the resolved parent.
  if (given_folder.empty()) given_folder = ".";
  const std::string folder_name = HostName(given_folder);
  const fs::file_status status = fs::status(resolved.parent_path(), error);
  if (!fs::exists(status)) {
    diagnostics.Error(where, 0,
                      "cannot be written: the folder '" + folder_name + "' does not exist");
    return;
  }
  if (!fs::is_directory(status)) {
    diagnostics.Error(where, 0, "cannot be written: '" + folder_name + "' is not a folder");
    return;
  }
  const std::string probe_error = ProbeFolder(resolved.parent_path());
  if (!probe_error.empty()) {
    diagnostics.Error(where, 0,
                      "cannot be written: no new file can be made in the folder '" + folder_name +
                          "': " + probe_error);
  }
}

}  // namespace patchpack
