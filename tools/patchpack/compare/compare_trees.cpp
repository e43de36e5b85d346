#include "tools/patchpack/compare/compare_trees.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/record_sources.h"
#include "tools/patchpack/compare/compare_archives.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

struct Item {
  fs::path host;
  bool folder = false;
  std::uint64_t size = 0;  // files only
};

struct Tree {
  std::string label;                                // the root as given, for messages
  std::map<std::string, std::vector<Item>> by_key;  // several only for names alike but for case
  std::set<std::string> file_keys;
  std::vector<std::size_t> excluded;  // per pattern: the paths it left out
};

// How Windows tells the path apart from others: its Windows-1251 form with
// backslashes, lower-cased. A name that form cannot hold (no patch writes
// one) keeps its own bytes, behind a byte no converted path starts with.
std::string PathKey(const std::string& relative) {
  const ConvertedName path = ToContainerPath(relative);
  return path.ok() ? LowerCased(path.bytes) : "\x01" + relative;
}

// The root as the author gave it, without a trailing separator.
std::string RootLabel(const fs::path& root) {
  std::string label = HostName(root);
  while (label.size() > 1 && (label.back() == '/' || label.back() == '\\')) label.pop_back();
  return label;
}

Tree ScanForCompare(const fs::path& root, const std::vector<ExcludePattern>& excludes,
                    CompareReport& report) {
  Tree tree;
  tree.label = RootLabel(root);
  tree.excluded.assign(excludes.size(), 0);
  // Sorted once the walk is done, so that they do not depend on the order in
  // which the host lists a folder.
  std::vector<std::string> problems;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    Item item{it->path()};
    const std::string where = HostName(item.host);
    fs::file_status status = it->symlink_status(error);
    if (error) break;
    const bool link = fs::is_symlink(status);
    if (link) {
      std::error_code unresolved;  // a link to nothing is told by its status below
      status = fs::status(item.host, unresolved);
    }
    item.folder = fs::is_directory(status);
    // Lexical: the walk builds every path from `root`.
    const std::string relative = item.host.lexically_relative(root).generic_u8string();
    // A path left out may be anything, a link or a device.
    if (const int pattern = MatchingExclude(excludes, relative, item.folder); pattern >= 0) {
      ++tree.excluded[pattern];
      if (item.folder) it.disable_recursion_pending();
      continue;
    }
    if (link && !fs::is_regular_file(status)) {
      problems.push_back(
          where + ": is a symbolic link to " +
          (item.folder ? "a folder, which compare does not follow" : "nothing that can be read"));
      continue;
    }
    if (!item.folder && !fs::is_regular_file(status)) {
      problems.push_back(where + ": is neither a file nor a folder");
      continue;
    }
    if (!item.folder) {
      item.size = fs::file_size(item.host, error);
      if (error) break;
    }
    const std::string key = PathKey(relative);
    if (!item.folder) tree.file_keys.insert(key);
    tree.by_key[key].push_back(std::move(item));
  }
  std::sort(problems.begin(), problems.end());
  if (error) problems.push_back(tree.label + ": cannot be walked: " + error.message());
  report.errors.insert(report.errors.end(), problems.begin(), problems.end());
  for (auto& [key, items] : tree.by_key) {
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.host < b.host; });
  }
  return tree;
}

bool HasFilesBelow(const Tree& tree, const std::string& folder_key) {
  const std::string prefix = folder_key + "\\";
  const auto it = tree.file_keys.lower_bound(prefix);
  return it != tree.file_keys.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// "note: left out of both folders, as diff leaves them out: .git/ (1 in try),
// Thumbs.db (2 in game-12)".
std::string ExclusionNote(const std::vector<ExcludePattern>& patterns, const Tree& game,
                          const Tree& expected) {
  std::string note;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    std::string counts;
    for (const Tree* tree : {&game, &expected}) {
      if (tree->excluded[i] == 0) continue;
      counts +=
          (counts.empty() ? "" : ", ") + std::to_string(tree->excluded[i]) + " in " + tree->label;
    }
    if (!counts.empty())
      note += (note.empty() ? "" : ", ") + patterns[i].text + " (" + counts + ")";
  }
  return note.empty() ? "" : "note: left out of both folders, as diff leaves them out: " + note;
}

class TreeComparer {
 public:
  TreeComparer(const Tree& game, const Tree& expected, CompareReport& report)
      : game_(game), expected_(expected), report_(report) {}

  void Run() {
    std::set<std::string> keys;
    for (const auto& [key, items] : game_.by_key) keys.insert(key);
    for (const auto& [key, items] : expected_.by_key) keys.insert(key);
    for (const std::string& key : keys) {
      const Item* game = One(game_, key);
      const Item* expected = One(expected_, key);
      if (game == &kAlike || expected == &kAlike) continue;
      if (game == nullptr) {
        OnlyIn(expected_, *expected, key, game_);
      } else if (expected == nullptr) {
        OnlyIn(game_, *game, key, expected_);
      } else if (game->folder != expected->folder) {
        Differs(*game, std::string(game->folder ? "is a folder" : "is a file") + ", but " +
                           HostName(expected->host) +
                           (expected->folder ? " is a folder" : " is a file"));
      } else if (!game->folder) {
        CompareFiles(*game, *expected);
      }
    }
  }

 private:
  // The one item of `tree` under `key`; null when there is none, `kAlike`
  // when files whose names differ only in case stand there (reported here).
  // Folders alike but for case are one folder to Windows, and are taken so.
  const Item* One(const Tree& tree, const std::string& key) {
    const auto it = tree.by_key.find(key);
    if (it == tree.by_key.end()) return nullptr;
    const std::vector<Item>& items = it->second;
    const bool all_folders =
        std::all_of(items.begin(), items.end(), [](const Item& item) { return item.folder; });
    if (items.size() == 1 || all_folders) return &items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
      Differs(items[i], "differs only in case from " + HostName(items.front().host) +
                            "; Windows holds one of the two");
    }
    return &kAlike;
  }

  void OnlyIn(const Tree& tree, const Item& item, const std::string& key, const Tree& other) {
    const bool in_game = &tree == &game_;
    if (!item.folder) {
      return Differs(item, in_game ? "is not in " + other.label : "is missing from " + other.label);
    }
    // Only the outermost of nested empty folders is named.
    if (HasFilesBelow(tree, key) ||
        (!noted_folder_.empty() &&
         key.compare(0, noted_folder_.size() + 1, noted_folder_ + "\\") == 0)) {
      return;
    }
    noted_folder_ = key;
    report_.notes.push_back(HostName(item.host) + ": note: " +
                            (in_game
                                 ? "an empty folder that " + other.label +
                                       " lacks; a patch cannot delete folders, so it stays behind"
                                 : "an empty folder missing from " + other.label +
                                       "; a patch creates folders only for the files it writes"));
  }

  void CompareFiles(const Item& game, const Item& expected) {
    std::string error;
    for (const Item* item : {&game, &expected}) {
      if (!CanReadHostFile(item->host, &error)) {
        report_.errors.push_back(HostName(item->host) + ": " + error);
        return;
      }
    }
    if (game.size == expected.size) {
      bool equal = false;
      if (!CompareHostFiles(game.host, expected.host, &equal, &error)) {
        report_.errors.push_back(HostName(game.host) + " and " + HostName(expected.host) + ": " +
                                 error);
        return;
      }
      if (equal) return;
    }
    CompareDifferingFiles({game.host, game.size}, {expected.host, expected.size}, report_);
  }

  void Differs(const Item& item, const std::string& how) {
    report_.differences.push_back(HostName(item.host) + ": " + how);
  }

  static const Item kAlike;
  const Tree& game_;
  const Tree& expected_;
  CompareReport& report_;
  std::string noted_folder_;
};

const Item TreeComparer::kAlike{};

}  // namespace

std::vector<ExcludePattern> DefaultCompareExcludes() {
  std::vector<ExcludePattern> patterns = DefaultExcludePatterns();
  patterns.erase(std::remove_if(patterns.begin(), patterns.end(),
                                [](const ExcludePattern& pattern) {
                                  // What an install leaves behind is a difference.
                                  return MatchesExclude(pattern, "textures.zip.updtmp", false) ||
                                         MatchesExclude(pattern, "textures.zip.updold", false);
                                }),
                 patterns.end());
  return patterns;
}

CompareReport CompareTrees(const fs::path& game_root, const fs::path& new_root,
                           const std::vector<ExcludePattern>& excludes) {
  CompareReport report;
  const Tree game = ScanForCompare(game_root, excludes, report);
  const Tree expected = ScanForCompare(new_root, excludes, report);
  if (!report.errors.empty()) return report;
  TreeComparer(game, expected, report).Run();
  if (const std::string note = ExclusionNote(excludes, game, expected); !note.empty()) {
    report.notes.push_back(note);
  }
  return report;
}

}  // namespace patchpack
