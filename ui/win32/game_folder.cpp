#include "ui/win32/game_folder.h"

#include <sys/stat.h>
#include "ui/win32/windows_api.h"

#include "ui/win32/folder_picker.h"
#include "ui/win32/registry.h"
#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

namespace {

constexpr char kGameKey[] = "Software\\Morrowvane\\Glimmerfen";
constexpr char kCommonKey[] = "Software\\Morrowvane\\Glimmerfen\\Common";

bool EntryExists(const char* name) {
  WIN32_FIND_DATAA record;
  return ScopedFind(FindFirstFileA(name, &record)).valid();
}

}  // namespace

bool MarkerFilesPresent() { return EntryExists(".\\gf.exe") && EntryExists(".\\data\\game.ini"); }

std::optional<std::string> FolderFromInstallPath(const std::string& install_path) {
  if (install_path.empty()) return std::nullopt;
  struct stat status;
  if (stat(install_path.c_str(), &status) != 0 || (status.st_mode & S_IFDIR) != 0) {
    return std::nullopt;
  }
  const std::size_t separator = install_path.find_last_of("\\/");
  if (separator == std::string::npos) return install_path;
  return install_path.substr(0, separator);
}

std::string SeedFromPaths(const std::string& paths) { return paths.substr(0, paths.find('?')); }

std::string FindGameFolder() {
  if (MarkerFilesPresent()) return ".\\";
  // A file right under a root, such as \gf.exe, leaves an empty folder: no install.
  if (std::optional<std::string> folder =
          FolderFromInstallPath(ReadRegistryString(kGameKey, "InstallPath"))) {
    return *folder;
  }
  // The picker is shown even when "aPaths" names a usable folder: the value
  // only preselects one.
  const std::string seed = SeedFromPaths(ReadRegistryString(kCommonKey, "aPaths"));
  return BrowseForGameFolder(seed.c_str());
}

}  // namespace patcher::win32
