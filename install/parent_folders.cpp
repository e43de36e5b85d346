/*
 * Splits a path into its enclosing folders, finds by bisection where the missing ones begin, and
 * makes those from the outside in.
 */
#include "install/parent_folders.h"

namespace patcher {

std::vector<std::string> ParentFolders(const std::string& path) {
  std::vector<std::string> folders;
  for (std::size_t end = path.find('\\'); end != std::string::npos;
       end = path.find('\\', end + 1)) {
    // For "C:\Games\a\b.txt" the first backslash follows the colon and is skipped, which leaves
    // "C:\Games" and "C:\Games\a".
    if (end == 0 || path[end - 1] == ':') continue;
    folders.push_back(path.substr(0, end));
  }
  return folders;
}

std::size_t CountExistingFolders(FileSystem& files, const std::vector<std::string>& folders) {
  std::size_t existing = 0;
  // Folders below `existing` are known to exist and those from `unknown_end` on not to; the search
  // ends when the two meet.
  std::size_t unknown_end = folders.size();
  while (existing < unknown_end) {
    const std::size_t middle = existing + (unknown_end - existing) / 2;
    if (files.IsFolder(folders[middle])) {
      existing = middle + 1;
    } else {
      unknown_end = middle;
    }
  }
  return existing;
}

void CreateParentFolders(FileSystem& files, const std::string& path,
                         const std::function<void(const std::string&)>& before_making,
                         std::vector<std::string>& created) {
  const std::vector<std::string> folders = ParentFolders(path);
  for (std::size_t i = CountExistingFolders(files, folders); i < folders.size(); ++i) {
    before_making(folders[i]);
    // Listed first, so that running out of memory cannot leave a folder
    // made and not known.
    created.push_back(folders[i]);
    // A folder that could not be made comes off the list again, and the loop still tries the ones
    // inside it.
    if (!files.MakeFolder(folders[i])) created.pop_back();
  }
}

}  // namespace patcher
