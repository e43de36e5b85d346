/*
 * Looks over a resolved patch for things that are allowed but probably unintended, and reports
 * them as warnings at the manifest lines they come from. The checker walks the manifest and the
 * resolved contents side by side, because the contents hold the converted names and only the
 * manifest holds the lines. Paths are matched against the default exclude patterns, the version
 * stamp and the game's marker files. A last check looks at the patch as a whole and is reported
 * without a line.
 */
#include "tools/patchpack/authoring/manifest_checks.h"

#include <string>
#include <vector>

#include "install/version_stamp.h"
#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/exclude_patterns.h"
#include "tools/patchpack/authoring/tree_checks.h"
#include "tools/patchpack/writer/container_stream.h"

namespace patchpack {

namespace {

// A stored path as the relative '/'-separated UTF-8 path patterns match.
std::string Relative(const std::string& stored) {
  std::string relative = Shown(stored);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return relative;
}

// The bytes of a curver.txt the manifest writes; its source is read here, as
// the stamp is a few bytes long.
std::string StampBytes(const WholeFile& file) {
  std::string bytes = file.bytes;
  std::string error;
  // The size test keeps a large file that merely bears the stamp's name from being loaded; the
  // bytes then stay those held in the record. A failed read is not reported here.
  if (file.source && file.Size() <= patcher::kVersionStampMaxSize)
    ReadSourceBytes(*file.source, &bytes, &error);
  return bytes;
}

// Holds references to the parsed manifest and the diagnostics, so it must not outlive them; it is
// made for a single Run.
class ManifestChecker {
 public:
  ManifestChecker(const ParsedManifest& parsed, Diagnostics& diagnostics)
      : parsed_(parsed), diagnostics_(diagnostics), junk_(DefaultExcludePatterns()) {}

  void Run(const PatchContents& contents) {
    const Manifest& manifest = parsed_.manifest;
    // The resolver adds one record per manifest line in the same order, so index i pairs a path
    // with its line. The second bound keeps the access in range should the lists differ in length.
    for (std::size_t i = 0; i < manifest.files.size() && i < contents.files.size(); ++i) {
      const WholeFile& file = contents.files[i];
      const int line = manifest.files[i].line;
      Junk(line, "target '" + Shown(file.path) + "'", Relative(file.path));
      if (LowerCased(file.path) == patcher::kVersionStampPath)
        Stamp(line, StampBytes(file), contents);
    }
    for (std::size_t i = 0; i < manifest.archives.size() && i < contents.archives.size(); ++i) {
      const ManifestArchive& archive = manifest.archives[i];
      Junk(archive.line, "archive '" + Shown(contents.archives[i].path) + "'",
           Relative(contents.archives[i].path));
      const std::vector<NewEntry>& entries = contents.archives[i].new_entries;
      // Added entries pair up with their lines in the same way. Drops do not, since the resolver
      // leaves out repeated and needless ones.
      for (std::size_t k = 0; k < archive.adds.size() && k < entries.size(); ++k) {
        Junk(archive.adds[k].line, "entry '" + Shown(entries[k].name) + "'",
             Shown(entries[k].name));
      }
    }
    for (std::size_t i = 0; i < manifest.removals.size() && i < contents.removals.size(); ++i) {
      const std::string key = LowerCased(contents.removals[i]);
      // The key is lower-cased and the comparison exact, so a marker has to be written in lower
      // case to match at all.
      for (const char* marker : kGameMarkers) {
        if (key != marker) continue;
        diagnostics_.Warning(parsed_.file_name, manifest.removals[i].line,
                             "removal '" + Shown(contents.removals[i]) +
                                 "' deletes a file by which the patcher recognises the game "
                                 "folder (gf.exe, data\\game.ini); it would not find the folder "
                                 "again");
      }
    }
    Nothing(contents);
  }

 private:
  void Junk(int line, const std::string& what, const std::string& relative) {
    // The result is an index into `junk_`, or negative when nothing matches. The last argument is
    // false because the names checked here are files, not folders.
    const int pattern = MatchingExclude(junk_, relative, false);
    if (pattern < 0) return;
    diagnostics_.Warning(
        parsed_.file_name, line,
        what + " matches '" + junk_[pattern].text + "', a file that should not ship to players");
  }

  void Stamp(int line, const std::string& bytes, const PatchContents& contents) {
    const patcher::VersionStamp stamp = patcher::ParseVersionStamp(bytes);
    // A stamp of 5 in a patch of version 5 passes silently; a stamp of 4 there draws the warning.
    if (stamp.installed_version == contents.version) return;
    const std::string version = std::to_string(contents.version);
    diagnostics_.Warning(
        parsed_.file_name, line,
        "file 'curver.txt' says version " + std::to_string(stamp.installed_version) +
            ", but the manifest's version is " + version +
            "; after installing, the patcher writes " + version + " into it itself");
  }

  void Nothing(const PatchContents& contents) {
    // Targets are distinct without regard to case once resolving has passed, so of two files at
    // most one can be the stamp and the other is a real change. Only the cases of no file and one
    // file remain below.
    if (!contents.archives.empty() || !contents.removals.empty() || contents.files.size() > 1) {
      return;
    }
    if (contents.files.empty()) {
      diagnostics_.Warning(parsed_.file_name, 0,
                           "names nothing to change: the patch would change nothing but the "
                           "version in curver.txt");
    } else if (LowerCased(contents.files.front().path) == patcher::kVersionStampPath) {
      diagnostics_.Warning(parsed_.file_name, 0,
                           "names nothing to change but curver.txt, which the patcher rewrites "
                           "itself");
    }
  }

  const ParsedManifest& parsed_;
  Diagnostics& diagnostics_;
  const std::vector<ExcludePattern> junk_;
};

}  // namespace

void CheckManifestPatch(const ParsedManifest& parsed, const PatchContents& contents,
                        Diagnostics& diagnostics) {
  ManifestChecker(parsed, diagnostics).Run(contents);
}

}  // namespace patchpack
