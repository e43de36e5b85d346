/*
 * Walks a folder tree on the host and turns it into sorted lists of files and folders with their
 * container paths. The walk only gathers: accepted paths go into one list and refusals into
 * another. Once it has ended, both are sorted, the refusals are reported and names that clash
 * without case are weeded out. Problems go to the diagnostics and not into the result, so a caller
 * must look there to know whether the tree is complete.
 */
#include "tools/patchpack/authoring/host_tree.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/host_files.h"

namespace patchpack {

namespace fs = std::filesystem;

std::string TreeRootProblem(const fs::path& root) {
  std::error_code error;
  const fs::file_status status = fs::status(root, error);
  if (!fs::exists(status)) {
    // A missing path can set `error` too, so that code is told apart from failures whose own
    // message is worth showing.
    return error && error != std::errc::no_such_file_or_directory
               ? "cannot be read: " + error.message()
               : "does not exist";
  }
  return fs::is_directory(status) ? "" : "is not a folder";
}

HostTree ScanTree(const fs::path& root, Diagnostics& diagnostics,
                  const std::vector<ExcludePattern>& excludes,
                  const std::function<void(std::uint64_t)>& found) {
  HostTree tree;
  // Sized before the first return, so the counts can be indexed by pattern even when the walk
  // fails.
  tree.excluded.assign(excludes.size(), 0);
  std::error_code error;
  if (const std::string problem = TreeRootProblem(root); !problem.empty()) {
    diagnostics.Error(HostName(root), 0, problem);
    return tree;
  }
  // Collected first and sorted, so that the diagnostics and the patch do not
  // depend on the order in which the host lists a folder.
  std::vector<std::pair<TreeItem, bool>> items;               // item, is a folder
  std::vector<std::pair<std::string, std::string>> problems;  // where, reason
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (found) found(items.size() + problems.size() + 1);
    const fs::path& host = it->path();
    const std::string where = HostName(host);
    const fs::file_status status = it->symlink_status(error);
    // The next increment could overwrite `error`, so a failure leaves the loop at once and is
    // reported after it.
    if (error) break;
    // Lexical: the walk builds every path from `root`, and links are not followed.
    const std::string relative = host.lexically_relative(root).generic_u8string();
    const bool folder = fs::is_directory(status);
    // Exclusion is tested before the refusals below, so an excluded link or a name the container
    // cannot carry is no error.
    if (const int pattern = MatchingExclude(excludes, relative, folder); pattern >= 0) {
      ++tree.excluded[pattern];
      // Without this the walk would descend and judge and count the paths inside one by one; an
      // excluded folder counts once.
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_symlink(status)) {
      problems.emplace_back(where, "is a symbolic link; a patch can only carry files and folders");
      continue;
    }
    if (!folder && !fs::is_regular_file(status)) {
      problems.emplace_back(where, "is neither a file nor a folder");
      continue;
    }
    const ConvertedName path = ToContainerPath(relative);
    if (!path.ok()) {
      problems.emplace_back(where, "its path " + path.error);
      // The paths below all contain this one, so the folder is reported once and its contents are
      // skipped.
      if (folder) it.disable_recursion_pending();
      continue;
    }
    TreeItem item{host, path.bytes, LowerCased(path.bytes), 0};
    if (!folder) {
      item.size = it->file_size(error);
      if (error) break;
    }
    items.emplace_back(std::move(item), folder);
  }
  if (error) {
    // After a broken walk neither list is complete, so the refusals gathered so far are dropped
    // along with the items.
    diagnostics.Error(HostName(root), 0, "cannot be walked: " + error.message());
    return tree;
  }
  std::sort(problems.begin(), problems.end());
  for (const auto& [where, reason] : problems) diagnostics.Error(where, 0, reason);
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first.stored < b.first.stored; });
  std::map<std::string, std::string> names;  // key -> the first host name with it
  for (auto& [item, folder] : items) {
    // Files and folders share this map, so a file `Data` and a folder `data` clash as well. Upper
    // case sorts first by byte value, so `Data` is kept and `data` is reported.
    const auto [seen, fresh] = names.emplace(item.key, HostName(item.host));
    if (!fresh) {
      diagnostics.Error(
          HostName(item.host), 0,
          "differs only in case from '" + seen->second + "'; Windows cannot hold both");
      continue;
    }
    (folder ? tree.folders : tree.files).push_back(std::move(item));
  }
  return tree;
}

}  // namespace patchpack
