#include "ui/win32/game_folder.h"

#include "ui/win32/windows_api.h"

#include "ui/win32/folder_picker.h"
#include "ui/win32/registry.h"
#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

namespace {

constexpr wchar_t kGameKey[] = L"Software\\Morrowvane\\Glimmerfen";
constexpr wchar_t kCommonKey[] = L"Software\\Morrowvane\\Glimmerfen\\Common";

bool EntryExists(const wchar_t* name) {
  WIN32_FIND_DATAW record;
  return ScopedFind(FindFirstFileW(name, &record)).valid();
}

}  // namespace

bool MarkerFilesPresent() { return EntryExists(L".\\gf.exe") && EntryExists(L".\\data\\game.ini"); }

std::optional<std::wstring> FolderFromInstallPath(const std::wstring& install_path) {
  if (install_path.empty()) return std::nullopt;
  // Something must exist there, and not a directory.
  const DWORD attributes = GetFileAttributesW(install_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  const std::size_t separator = install_path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return install_path;
  return install_path.substr(0, separator);
}

std::wstring SeedFromPaths(const std::wstring& paths) { return paths.substr(0, paths.find(L'?')); }

std::wstring FindGameFolder() {
  if (MarkerFilesPresent()) return L".\\";
  // A file right under a root, such as \gf.exe, leaves an empty folder: no install.
  if (std::optional<std::wstring> folder =
          FolderFromInstallPath(ReadRegistryString(kGameKey, L"InstallPath"))) {
    return *folder;
  }
  // The picker is shown even when "aPaths" names a usable folder: the value
  // only preselects one.
  const std::wstring seed = SeedFromPaths(ReadRegistryString(kCommonKey, L"aPaths"));
  return BrowseForGameFolder(seed.c_str());
}

}  // namespace patcher::win32
