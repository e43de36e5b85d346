#pragma once

#include <optional>
#include <string>

namespace patcher::win32 {

// Whether both of the game's marker entries, ".\gf.exe" and ".\data\game.ini",
// exist in the current directory (a folder of either name counts too).
bool MarkerFilesPresent();

// The folder of the file that `install_path` names: the text before its last
// backslash or slash, or the whole text when it has neither. Nothing when the
// text is empty, names nothing that exists, or names a directory; then the
// folder picker decides.
std::optional<std::wstring> FolderFromInstallPath(const std::wstring& install_path);

// The folder picker's seed in "aPaths": the text before its first "?".
std::wstring SeedFromPaths(const std::wstring& paths);

// The game folder: ".\" when the marker files are here, else the folder of
// "InstallPath", else the folder picker's choice seeded from "aPaths". Empty
// when the user chose no usable folder. UTF-16, as the registry and the
// picker give it: no folder name is squeezed through the ANSI code page.
std::wstring FindGameFolder();

}  // namespace patcher::win32
