#include "ui/win32/game_folder.h"

#include "ui/win32/windows_api.h"

#include "ui/win32/final_path.h"
#include "ui/win32/folder_picker.h"
#include "ui/win32/registry.h"
#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

namespace {

constexpr wchar_t kGameKey[] = L"Software\\Morrowvane\\Glimmerfen";
constexpr wchar_t kCommonKey[] = L"Software\\Morrowvane\\Glimmerfen\\Common";

bool EntryExists(const std::wstring& name) {
  WIN32_FIND_DATAW record;
  return ScopedFind(FindFirstFileW(name.c_str(), &record)).valid();
}

}  // namespace

bool MarkersIn(const std::wstring& folder) {
  const std::wstring base = folder.empty() || folder.back() == L'\\' ? folder : folder + L"\\";
  return EntryExists(base + L"gf.exe") && EntryExists(base + L"data\\game.ini");
}

bool InsideWindowsFolder(const std::wstring& folder) {
  ReachedName windows;
  // Where the Windows folder is cannot be told: no folder is trusted.
  return !ReachWindowsFolder(&windows) || FolderInside(folder, windows);
}

bool IsGameFolder(const std::wstring& folder) {
  return MarkersIn(folder) && !InsideWindowsFolder(folder);
}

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
  if (IsGameFolder(L".")) return L".\\";
  // A file right under a root, such as \gf.exe, leaves an empty folder: no
  // install. The value is anyone's to write: the folder must be a game's.
  if (std::optional<std::wstring> folder =
          FolderFromInstallPath(ReadRegistryString(kGameKey, L"InstallPath"))) {
    if (IsGameFolder(*folder)) return *folder;
  }
  // The picker is shown even when "aPaths" names a usable folder: the value
  // only preselects one. A folder that is not a game's is not installed
  // into: the picker comes again, starting there, until the player picks a
  // game folder or cancels.
  std::wstring seed = SeedFromPaths(ReadRegistryString(kCommonKey, L"aPaths"));
  for (;;) {
    const std::wstring chosen = BrowseForGameFolder(seed.c_str());
    if (chosen.empty() || IsGameFolder(chosen)) return chosen;
    seed = chosen;
  }
}

}  // namespace patcher::win32
