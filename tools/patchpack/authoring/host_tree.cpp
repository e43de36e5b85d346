#include "tools/patchpack/authoring/host_tree.h"

#include <map>
#include <system_error>

#include "tools/patchpack/authoring/container_names.h"
#include "tools/patchpack/authoring/host_files.h"

namespace patchpack {

namespace fs = std::filesystem;

HostTree ScanTree(const fs::path& root, Diagnostics& diagnostics) {
  HostTree tree;
  std::error_code error;
  const fs::file_status root_status = fs::symlink_status(root, error);
  if (!fs::is_directory(root_status)) {
    diagnostics.Error(HostName(root), 0, "is not a folder");
    return tree;
  }
  std::map<std::string, std::string> names;  // key -> the first host name with it
  fs::recursive_directory_iterator it(root, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& host = it->path();
    const std::string where = HostName(host);
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_symlink(status)) {
      diagnostics.Error(where, 0, "is a symbolic link; a patch can only carry files and folders");
      continue;
    }
    const bool folder = fs::is_directory(status);
    if (!folder && !fs::is_regular_file(status)) {
      diagnostics.Error(where, 0, "is neither a file nor a folder");
      continue;
    }
    const std::string relative = fs::relative(host, root).generic_u8string();
    const ConvertedName path = ToContainerPath(relative);
    if (!path.ok()) {
      diagnostics.Error(where, 0, "its path " + path.error);
      if (folder) it.disable_recursion_pending();
      continue;
    }
    TreeItem item{host, path.bytes, LowerCased(path.bytes), 0};
    const auto [seen, fresh] = names.emplace(item.key, where);
    if (!fresh) {
      diagnostics.Error(
          where, 0, "differs only in case from '" + seen->second + "'; Windows cannot hold both");
      continue;
    }
    if (folder) {
      tree.folders.push_back(std::move(item));
    } else {
      item.size = it->file_size(error);
      if (error) break;
      tree.files.push_back(std::move(item));
    }
  }
  if (error) diagnostics.Error(HostName(root), 0, "cannot be walked: " + error.message());
  return tree;
}

}  // namespace patchpack
