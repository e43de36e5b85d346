#include "install/parent_folders.h"

namespace patcher {

void CreateParentFolders(FileSystem& files, const std::string& path) {
  for (std::size_t end = path.find('\\'); end != std::string::npos;
       end = path.find('\\', end + 1)) {
    if (end == 0 || path[end - 1] == ':') continue;
    files.MakeFolder(path.substr(0, end));
  }
}

}  // namespace patcher
