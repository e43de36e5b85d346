/*
 * Works out a patch by scanning both trees, matching their items by key and sorting each
 * difference into whole files, archive edits or removals. TreeDiffer::Run drives this in a fixed
 * order: roots, scans, sense checks, file comparison, removals, folder warnings, then the sizes
 * and sources of whole files, and last the sorting. Problems are gathered in the shared
 * Diagnostics, and most do not stop the run, so that one run can report many. Whole files are
 * first noted as pointers into the scanned trees and become records at the end, when no error
 * stands in the way.
 */
#include "tools/patchpack/authoring/tree_diff.h"

#include <algorithm>
#include <map>
#include <set>

#include "install/version_stamp.h"
#include "tools/patchpack/authoring/archive_diff.h"
#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/container_size.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/host_tree.h"
#include "tools/patchpack/authoring/output_path.h"
#include "tools/patchpack/authoring/record_sources.h"
#include "tools/patchpack/authoring/tree_checks.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

using ItemsByKey = std::map<std::string, const TreeItem*>;

// The map points into `items`, which must outlive it and not be changed. Of two items with the
// same key, emplace would keep the first.
ItemsByKey ByKey(const std::vector<TreeItem>& items) {
  ItemsByKey by_key;
  for (const TreeItem& item : items) by_key.emplace(item.key, &item);
  return by_key;
}

// Whether any file lies somewhere below the folder with this key.
bool HasFilesBelow(const std::set<std::string>& file_keys, const std::string& folder_key) {
  // The trailing backslash keeps a sibling from passing as content. For the folder "data" and the
  // sole file "database\x", lower_bound does land on that file, but its first five characters are
  // "datab", not "data\", so the answer is false.
  const std::string prefix = folder_key + "\\";
  const auto it = file_keys.lower_bound(prefix);
  return it != file_keys.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// Good for one Run: it moves the contents out and leaves pointers to trees that were local to it.
// Afterwards only report() is of use.
class TreeDiffer {
 public:
  TreeDiffer(const TreeDiffOptions& options, Diagnostics& diagnostics)
      : options_(options), diagnostics_(diagnostics) {}

  PatchContents Run(const fs::path& old_root, const fs::path& new_root, std::int32_t version) {
    contents_.version = version;
    // A tree that is not there explains everything else that would follow.
    if (!CheckTreeRoots(old_root, new_root, diagnostics_)) return std::move(contents_);
    std::uint64_t old_items = 0, all_items = 0;
    const DiffProgress& progress = options_.progress;
    const auto scanned = [&](std::uint64_t items) {
      // Both scans share this callback, and old_items stays 0 until the first is over. If OLD's
      // last report was 300, NEW's report of 5 is passed on as 305, so the count does not fall
      // back between the trees.
      all_items = old_items + items;
      if (progress.scanned) progress.scanned(all_items);
    };
    const HostTree old_tree = ScanTree(old_root, diagnostics_, options_.excludes, scanned);
    old_items = all_items;
    const HostTree new_tree = ScanTree(new_root, diagnostics_, options_.excludes, scanned);
    if (progress.scanning_done) progress.scanning_done(all_items);
    report_.excluded_old = old_tree.excluded;
    report_.excluded_new = new_tree.excluded;
    // Under --strict these are errors, and no file is then read whole.
    if (options_.sense_checks) {
      // Index 0 is a match too, hence the comparison with 0 instead of a plain truth test.
      const bool stamp_left_out =
          MatchingExclude(options_.excludes, patcher::kVersionStampPath, false) >= 0;
      CheckTrees(old_root, old_tree, new_root, new_tree, version, diagnostics_, stamp_left_out);
    }
    const ItemsByKey old_files = ByKey(old_tree.files), old_folders = ByKey(old_tree.folders);
    const ItemsByKey new_files = ByKey(new_tree.files), new_folders = ByKey(new_tree.folders);

    std::uint64_t compared = 0, to_compare = 0;
    // The total has to be known before the first file is compared, since each progress report
    // gives it along with the bytes done.
    for (const TreeItem& item : new_tree.files) {
      if (old_files.count(item.key)) to_compare += item.size;
    }
    for (const TreeItem& item : new_tree.files) {
      // Tested first, because such an item is absent from OLD's files and would otherwise be taken
      // for a new file.
      if (old_folders.count(item.key)) {
        Error(item, "is a file in NEW but a folder in OLD; a patch cannot remove folders");
        continue;
      }
      const auto old = old_files.find(item.key);
      if (old == old_files.end()) {
        whole_.push_back(&item);
      } else if (old->second->stored != item.stored) {
        Error(item, "is named '" + Shown(old->second->stored) +
                        "' in OLD; a change of case alone cannot be expressed, since Windows "
                        "file names ignore case");
      } else {
        Changed(*old->second, item);
        compared += item.size;
        if (options_.progress.compared) options_.progress.compared(compared, to_compare);
      }
    }
    if (options_.progress.comparing_done) options_.progress.comparing_done(to_compare);
    // A new spelling of a folder is looked for on its own, since the folder may hold no files
    // whose stored paths would show it.
    for (const TreeItem& item : new_tree.folders) {
      const auto old = old_folders.find(item.key);
      if (old != old_folders.end() && old->second->stored != item.stored) {
        Error(item, "is named '" + Shown(old->second->stored) +
                        "' in OLD; a folder cannot be renamed by a change of case alone, since "
                        "Windows file names ignore case");
      }
    }
    for (const TreeItem& item : old_tree.files) {
      if (new_folders.count(item.key)) {
        Error(item,
              "is a file in OLD but a folder in NEW; a patch cannot create a folder "
              "where a file stands");
      } else if (!new_files.count(item.key) && item.key != patcher::kVersionStampPath) {
        // The patcher rewrites the stamp after the removals whatever NEW
        // holds: removing it first could only leave players without one,
        // should that write fail.
        contents_.removals.push_back(item.stored);
      }
    }
    FolderWarnings(old_tree, new_tree, old_folders, new_folders, new_files);

    // A patch cut short by errors may look empty without being so.
    if (options_.sense_checks && !diagnostics_.HasErrorsOfItsOwn()) {
      std::vector<std::string> whole_paths;
      for (const TreeItem* item : whole_) whole_paths.push_back(item->stored);
      CheckPatchChangesSomething(old_root, new_root, whole_paths,
                                 !contents_.archives.empty() || !contents_.removals.empty(),
                                 diagnostics_);
    }
    // Comes after the check above, which needs only the noted paths, and before the sorting, since
    // it is what fills contents_.files.
    AddWholeFiles();
    Sort();
    return std::move(contents_);
  }

  const TreeDiffReport& report() const { return report_; }

 private:
  void Changed(const TreeItem& old_item, const TreeItem& new_item) {
    bool equal = false;
    std::string error;
    // Files of different sizes cannot be equal, so they are not read here and `equal` stays false.
    // Of two files of 100 bytes the contents decide; a failed comparison ends in an error and the
    // file gets no record.
    if (old_item.size == new_item.size &&
        !CompareHostFiles(old_item.host, new_item.host, &equal, &error)) {
      return Error(new_item, error);
    }
    if (equal) return;
    ArchiveDiff diff =
        DiffArchive(old_item.host, new_item.host, new_item.stored, diagnostics_, options_.excludes);
    switch (diff.kind) {
      case ArchiveDiffKind::kWhole:
        if (!diff.why_whole.empty()) Note(new_item, "sent as a whole file: " + diff.why_whole);
        whole_.push_back(&new_item);
        // Only a file present on both sides gets here, so a file that is new in NEW has no entry
        // in this map and later no base.
        old_of_[&new_item] = &old_item;
        break;
      case ArchiveDiffKind::kUnchanged:
        Note(new_item,
             "the archives hold the same entries once names are lower-cased (they differ only "
             "in compression, dates, order, comments or the case of names); left as it is");
        break;
      case ArchiveDiffKind::kEdit:
        report_.lowered_entries += diff.lowered_entries;
        contents_.archives.push_back(std::move(diff.edit));
        break;
      case ArchiveDiffKind::kRefused:
        // A refused archive gets no record and is not sent whole instead.
        break;
    }
  }

  void FolderWarnings(const HostTree& old_tree, const HostTree& new_tree,
                      const ItemsByKey& old_folders, const ItemsByKey& new_folders,
                      const ItemsByKey& new_files) {
    std::set<std::string> new_file_keys;
    for (const TreeItem& item : new_tree.files) new_file_keys.insert(item.key);
    for (const TreeItem& folder : new_tree.folders) {
      // Files at any depth count: with "a\b\c.txt" in NEW neither "a" nor "a\b" is reported, while
      // an empty "a\d" is.
      if (!old_folders.count(folder.key) && !HasFilesBelow(new_file_keys, folder.key)) {
        diagnostics_.Warning(HostName(folder.host), 0,
                             "an empty folder cannot be created by a patch; it is left out");
      }
    }
    for (const TreeItem& folder : old_tree.folders) {
      // A folder that became a file in NEW is passed over, since Run has already reported it as an
      // error.
      if (!new_folders.count(folder.key) && !new_files.count(folder.key)) {
        diagnostics_.Warning(HostName(folder.host), 0,
                             "is gone from NEW, but a patch cannot delete folders; it stays "
                             "behind, emptied of its files");
      }
    }
  }

  // Checks the sizes and that each file can be read; the bytes are read while
  // the payload is written.
  void AddWholeFiles() {
    // The size is worked out from the scanned sizes and names alone, before any whole file is
    // opened, so a patch that is too large is found without reading them.
    ContainerSizer sizer;
    for (const TreeItem* item : whole_) {
      if (item->size > kMaxContainerBytes) {
        Error(*item, "is " + std::to_string(item->size) + " bytes; a patch can carry at most " +
                         std::to_string(kMaxContainerBytes) + " bytes per file");
      }
      sizer.AddFile(item->stored, item->size);
    }
    for (const ArchiveEdit& archive : contents_.archives) {
      sizer.AddArchive(archive.path);
      for (const NewEntry& entry : archive.new_entries) sizer.AddEntry(entry.name, entry.Size());
      for (const std::string& name : archive.excluded_names) sizer.AddExcluded(name);
    }
    for (const std::string& path : contents_.removals) sizer.AddRemoval(path);
    if (sizer.Total() > kMaxContainerBytes) {
      diagnostics_.Error("NEW", 0,
                         "the container would be " + std::to_string(sizer.Total()) +
                             " bytes; it can hold at most " + std::to_string(kMaxContainerBytes));
    }
    // With errors on record contents_.files stays empty, while archives and removals may already
    // be filled; callers have to look at the diagnostics before using the result.
    if (diagnostics_.HasErrors()) return;
    for (const TreeItem* item : whole_) {
      std::string error;
      // A file that cannot be read does not end the loop, so that the others are still tried and
      // reported in the same run.
      if (!CanReadHostFile(item->host, &error)) Error(*item, error);
      WholeFile file{item->stored, "", HostFileSource(item->host, item->size)};
      // A changed file may go as a delta from OLD's.
      if (const auto old = old_of_.find(item); old != old_of_.end()) {
        // The base goes along as a source like the file itself, with the size OLD's file had when
        // it was scanned.
        file.base = HostFileSource(old->second->host, old->second->size);
      }
      contents_.files.push_back(std::move(file));
    }
  }

  void Sort() {
    // The items were gathered in scan order. Each list is put in the byte order of its stored
    // paths, which differ within a list, so the result does not depend on how the scan went.
    std::sort(contents_.files.begin(), contents_.files.end(),
              [](const WholeFile& a, const WholeFile& b) { return a.path < b.path; });
    std::sort(contents_.archives.begin(), contents_.archives.end(),
              [](const ArchiveEdit& a, const ArchiveEdit& b) { return a.path < b.path; });
    std::sort(contents_.removals.begin(), contents_.removals.end());
  }

  void Error(const TreeItem& item, const std::string& reason) {
    diagnostics_.Error(HostName(item.host), 0, reason);
  }
  void Note(const TreeItem& item, const std::string& reason) {
    diagnostics_.Note(HostName(item.host), 0, reason);
  }

  // Held by reference: the options and the diagnostics must outlive this object.
  const TreeDiffOptions& options_;
  Diagnostics& diagnostics_;
  PatchContents contents_;
  TreeDiffReport report_;
  // Points into NEW's tree, a local of Run, as do the keys of old_of_; the values there point into
  // OLD's. The item's address is the key, so items must not be copied or moved between noting and
  // use.
  std::vector<const TreeItem*> whole_;
  std::map<const TreeItem*, const TreeItem*> old_of_;  // a changed file's OLD side
};

}  // namespace

bool CheckTreeRoots(const fs::path& old_root, const fs::path& new_root, Diagnostics& diagnostics) {
  bool sound = true;
  // Both roots are looked at before giving up, so that two bad paths are reported together.
  for (const fs::path& root : {old_root, new_root}) {
    const std::string problem = TreeRootProblem(root);
    if (!problem.empty()) diagnostics.Error(HostName(root), 0, problem);
    sound = sound && problem.empty();
  }
  if (!sound) return false;
  // One tree inside the other would be compared with itself.
  const bool new_in_old = LiesWithin(new_root, old_root);
  const bool old_in_new = LiesWithin(old_root, new_root);
  const std::string old_name = "OLD ('" + HostName(old_root) + "')";
  // Each lying within the other means the same folder. With OLD at "g" and NEW at "g\new" only
  // new_in_old holds, and the message names NEW as the inner one.
  if (new_in_old && old_in_new) {
    diagnostics.Error(HostName(new_root), 0, "is the same folder as " + old_name);
  } else if (new_in_old) {
    diagnostics.Error(HostName(new_root), 0,
                      "is inside " + old_name + "; the trees must be separate folders");
  } else if (old_in_new) {
    diagnostics.Error(
        HostName(old_root), 0,
        "is inside NEW ('" + HostName(new_root) + "'); the trees must be separate folders");
  }
  return !new_in_old && !old_in_new;
}

PatchContents DiffTrees(const fs::path& old_root, const fs::path& new_root, std::int32_t version,
                        Diagnostics& diagnostics, TreeDiffReport* report,
                        const TreeDiffOptions& options) {
  TreeDiffer differ(options, diagnostics);
  PatchContents contents = differ.Run(old_root, new_root, version);
  // Filled after Run even when it found errors; if the roots were refused, it holds the initial
  // values.
  if (report != nullptr) *report = differ.report();
  return contents;
}

}  // namespace patchpack
