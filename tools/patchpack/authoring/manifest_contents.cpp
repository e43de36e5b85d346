/*
 * Turns a manifest file into the patch contents it describes: parses it, converts and cross-checks
 * its names, and ties source files to records. One resolver pass takes whole files, then archives,
 * then removals, and carries on after a problem so that one run can report several. Along the way
 * it fills maps of the names already taken, a running container size and a queue of sources. The
 * queue is worked off only when no error stands and the total fits, and even then the files are
 * only probed and wrapped; their bytes are read later.
 */
#include "tools/patchpack/authoring/manifest_contents.h"

#include <map>
#include <system_error>

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/container_size.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/manifest_parser.h"
#include "tools/patchpack/authoring/record_sources.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

// A source file to be read once every check has passed, and the record
// whose bytes it becomes: a whole file, or an archive's new entry.
struct PendingSource {
  int line;
  std::string text;  // as the manifest names it
  fs::path path;
  int archive;  // -1 for a whole file
  // Position in `contents.files`, or in the new entries of the archive given above.
  std::size_t index;
  // The size found when the file was checked; the byte source is later created with it.
  std::uint64_t size;
  bool base;  // the old bytes of a delta, not the record's own
};

// Collects errors instead of stopping at the first. A record with a bad name or source is still
// added, so that its index stays the same as in the manifest; later checks pair the two lists by
// index.
class Resolver {
 public:
  Resolver(const fs::path& base_folder, const std::string& file_name, Diagnostics& diagnostics)
      : base_folder_(base_folder), file_name_(file_name), diagnostics_(diagnostics) {}

  PatchContents Resolve(const Manifest& manifest) {
    PatchContents contents;
    contents.version = manifest.version;
    for (const ManifestFile& file : manifest.files) {
      const std::string path = Target(file.line, "target", file.target);
      // The current list size is the index this record is about to get, so Source has to run
      // before the push_back below. The second file, for instance, is queued with index 1 while
      // the list still holds one record.
      const std::uint64_t size = Source(file.line, file.source, -1, contents.files.size());
      if (!file.delta_source.empty()) {
        // The returned size is dropped on purpose: the container total counts the new bytes, not
        // the old ones.
        Source(file.line, file.delta_source, -1, contents.files.size(), true);
      }
      contents.files.push_back({path, ""});
      sizer_.AddFile(path, size);
    }
    for (const ManifestArchive& archive : manifest.archives) {
      contents.archives.push_back(Archive(archive, static_cast<int>(contents.archives.size())));
    }
    for (const ManifestRemoval& removal : manifest.removals) {
      const std::string path = Removal(removal);
      contents.removals.push_back(path);
      sizer_.AddRemoval(path);
    }
    // Errors already in the diagnostics, such as those from parsing, count here too. The contents
    // then go back without any source attached.
    if (diagnostics_.HasErrors()) return contents;
    if (sizer_.Total() > kMaxContainerBytes) {
      diagnostics_.Error(file_name_, 0,
                         "the container would be " + std::to_string(sizer_.Total()) +
                             " bytes; it can hold at most " + std::to_string(kMaxContainerBytes));
      return contents;
    }
    // The bytes are read while the payload is written.
    for (const PendingSource& source : pending_) {
      // Exactly one of `file` and `entry` is set, chosen by the -1 that marks a whole file.
      WholeFile* file = source.archive < 0 ? &contents.files[source.index] : nullptr;
      NewEntry* entry =
          file ? nullptr : &contents.archives[source.archive].new_entries[source.index];
      // Picks one of four slots. An entry with a delta was queued twice: with archive 0 and index
      // 2, one item fills `source` and the other `base` of the same new entry.
      std::shared_ptr<const ByteSource>& into =
          source.base ? (file ? file->base : entry->base) : (file ? file->source : entry->source);
      std::string error;
      // An unreadable file does not end the loop, so all of them are reported in one run.
      if (!CanReadHostFile(source.path, &error)) {
        Error(source.line, Described(source.text, source.base) + " " + error);
      }
      into = HostFileSource(source.path, source.size);
    }
    return contents;
  }

 private:
  ArchiveEdit Archive(const ManifestArchive& archive, int archive_index) {
    ArchiveEdit edit;
    edit.path = Target(archive.line, "archive", archive.target);
    sizer_.AddArchive(edit.path);
    std::map<std::string, int> added;    // entry name -> line
    std::map<std::string, int> dropped;  // entry name -> line
    for (const ManifestEntry& entry : archive.adds) {
      const ConvertedName name = EntryName(entry.line, entry.name);
      if (!name.ok()) Error(entry.line, "entry '" + entry.name + "' " + name.error);
      // The key is the exact name, so `A.txt` and `a.txt` are two entries here, unlike file
      // targets.
      const auto [it, fresh] = added.emplace(name.bytes, entry.line);
      // Names that failed to convert are left out of this test, so they are not reported a second
      // time as duplicates.
      if (name.ok() && !fresh) {
        Error(entry.line,
              "entry '" + entry.name + "' is already added on line " + std::to_string(it->second));
      }
      const std::uint64_t size =
          Source(entry.line, entry.source, archive_index, edit.new_entries.size());
      if (!entry.delta_source.empty()) {
        Source(entry.line, entry.delta_source, archive_index, edit.new_entries.size(), true);
      }
      edit.new_entries.push_back({name.bytes, ""});
      sizer_.AddEntry(name.bytes, size);
    }
    for (const ManifestDrop& drop : archive.drops) {
      const ConvertedName name = EntryName(drop.line, drop.name);
      if (!name.ok()) {
        Error(drop.line, "dropped entry '" + drop.name + "' " + name.error);
        continue;
      }
      // All adds were handled before the first drop, so this finds a matching add even when it
      // stands below the drop in the manifest.
      if (const auto it = added.find(name.bytes); it != added.end()) {
        diagnostics_.Warning(file_name_, drop.line,
                             "entry '" + drop.name + "' is also added on line " +
                                 std::to_string(it->second) +
                                 ", which already replaces the old entry; the drop is left out");
        continue;
      }
      // A repeated drop asks for nothing new, so it is a warning and is skipped, whereas a
      // repeated add is an error because two sources would claim one name.
      const auto [it, fresh] = dropped.emplace(name.bytes, drop.line);
      if (!fresh) {
        diagnostics_.Warning(
            file_name_, drop.line,
            "entry '" + drop.name + "' is already dropped on line " + std::to_string(it->second));
        continue;
      }
      edit.excluded_names.push_back(name.bytes);
      sizer_.AddExcluded(name.bytes);
    }
    return edit;
  }

  // Entry names are kept exactly; a backslash is most likely a Windows habit,
  // since zip archives separate folders with '/'.
  ConvertedName EntryName(int line, const std::string& text) {
    if (text.find('\\') != std::string::npos) {
      diagnostics_.Warning(file_name_, line,
                           "entry '" + text +
                               "' has a backslash; zip archives separate folders with '/', and "
                               "entry names are kept as written");
    }
    return ToEntryName(text);
  }

  std::string Removal(const ManifestRemoval& removal) {
    const ConvertedName path = ToContainerPath(removal.target);
    if (!path.ok()) {
      Error(removal.line, "removal '" + removal.target + "' " + path.error);
      return "";
    }
    const std::string key = LowerCased(path.bytes);
    // Removals are resolved after all files and archives, so `targets_` is complete wherever the
    // removal line stands.
    if (const auto it = targets_.find(key); it != targets_.end()) {
      Error(removal.line,
            "removal '" + Shown(path.bytes) + "' would delete the file written on line " +
                std::to_string(it->second) + " (removals run after the new files are in place)");
    }
    const auto [it, fresh] = removals_.emplace(key, removal.line);
    if (!fresh) {
      Error(removal.line, "removal '" + Shown(path.bytes) + "' is already named on line " +
                              std::to_string(it->second));
    }
    return path.bytes;
  }

  // A whole-file or archive path. Windows compares file names without regard
  // to case, so two targets that differ only in case are the same file.
  std::string Target(int line, const char* what, const std::string& text) {
    const ConvertedName path = ToContainerPath(text);
    if (!path.ok()) {
      Error(line, std::string(what) + " '" + text + "' " + path.error);
      return "";
    }
    const auto [it, fresh] = targets_.emplace(LowerCased(path.bytes), line);
    if (!fresh) {
      Error(line, std::string(what) + " '" + Shown(path.bytes) + "' is already named on line " +
                      std::to_string(it->second));
    }
    return path.bytes;
  }

  // "source file 'x'", or for the old bytes of a delta "old source file 'x'".
  static std::string Described(const std::string& text, bool base) {
    return std::string(base ? "old source file '" : "source file '") + text + "'";
  }

  // Checks a source file and queues it for reading; returns its size. The
  // old bytes of a delta (`base`) may be of any size: the delta record's
  // sizes are 64-bit.
  std::uint64_t Source(int line, const std::string& text, int archive, std::size_t index,
                       bool base = false) {
    const fs::path path = ManifestSourcePath(base_folder_, text);
    std::error_code error;
    // fs::status follows symbolic links, so a link to a regular file is accepted as a source,
    // while ScanTree refuses links.
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
      Error(line, Described(text, base) + " does not exist");
      return 0;
    }
    if (!fs::is_regular_file(status)) {
      Error(line,
            std::string(base ? "old source '" : "source '") + text + "' is not a regular file");
      return 0;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
      Error(line, Described(text, base) + " cannot be read: " + error.message());
      return 0;
    }
    // The oversized file is not queued, but its size still goes to the sizer; the error reported
    // here already keeps the total from being judged.
    if (size > kMaxContainerBytes && !base) {
      Error(line, Described(text, base) + " is " + std::to_string(size) +
                      " bytes; a patch can carry at most " + std::to_string(kMaxContainerBytes) +
                      " bytes per file");
      return size;
    }
    pending_.push_back({line, text, path, archive, index, size, base});
    return size;
  }

  void Error(int line, const std::string& reason) { diagnostics_.Error(file_name_, line, reason); }

  // These references point at the caller's objects, so a Resolver must not be kept beyond the call
  // that made it.
  const fs::path& base_folder_;
  const std::string& file_name_;
  Diagnostics& diagnostics_;
  std::map<std::string, int> targets_;   // lower-cased path -> line
  std::map<std::string, int> removals_;  // lower-cased path -> line
  std::vector<PendingSource> pending_;
  ContainerSizer sizer_;
};

}  // namespace

PatchContents ResolveManifest(const Manifest& manifest, const fs::path& base_folder,
                              const std::string& file_name, Diagnostics& diagnostics) {
  return Resolver(base_folder, file_name, diagnostics).Resolve(manifest);
}

fs::path ManifestSourcePath(const fs::path& base_folder, const std::string& text) {
  std::string host = text;
  // Manifests may be written on Windows: both separators work on every host.
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  // `art\a.png` under `mods` becomes `mods/art/a.png`. Joining with an absolute path replaces the
  // base folder, so an absolute source is used as it stands.
  return base_folder / fs::u8path(host);
}

ParsedManifest ParseManifestFile(const fs::path& manifest_path, Diagnostics& diagnostics) {
  ParsedManifest parsed;
  parsed.file_name = HostName(manifest_path);
  parsed.base_folder = manifest_path.parent_path();
  // A manifest given as a bare file name has no parent path; its sources are then looked for in
  // the current folder.
  if (parsed.base_folder.empty()) parsed.base_folder = ".";
  std::error_code missing;
  // Only a lookup that itself succeeded may say the file does not exist. Otherwise the read below
  // fails and supplies the system's reason.
  if (!fs::exists(manifest_path, missing) && !missing) {
    diagnostics.Error(parsed.file_name, 0, "the manifest does not exist");
    return parsed;
  }
  std::string text;
  std::string error;
  if (!ReadHostFile(manifest_path, &text, &error)) {
    diagnostics.Error(parsed.file_name, 0, "the manifest " + error);
    return parsed;
  }
  parsed.manifest = ParseManifest(text, parsed.file_name, diagnostics);
  // Set even when parsing reported errors, so the resolver still runs and can add its own
  // findings.
  parsed.read = true;
  return parsed;
}

PatchContents ResolveParsedManifest(const ParsedManifest& parsed, Diagnostics& diagnostics) {
  PatchContents contents =
      ResolveManifest(parsed.manifest, parsed.base_folder, parsed.file_name, diagnostics);
  diagnostics.SortByLine();
  return contents;
}

PatchContents LoadManifest(const fs::path& manifest_path, Diagnostics& diagnostics) {
  const ParsedManifest parsed = ParseManifestFile(manifest_path, diagnostics);
  // The diagnostics already hold the reason, and empty contents are returned.
  if (!parsed.read) return {};
  return ResolveParsedManifest(parsed, diagnostics);
}

}  // namespace patchpack
