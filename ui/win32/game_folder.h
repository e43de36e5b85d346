#pragma once

#include <optional>
#include <string>

namespace patcher::win32 {

// Whether both of the game's marker entries, "gf.exe" and "data\game.ini",
// exist in `folder` (a folder of either name counts too).
bool MarkersIn(const std::wstring& folder);

// Whether `folder` is the Windows folder or lies inside it, by the path the
// system reaches it by (links and junctions resolved); true as well when
// that path cannot be told.
bool InsideWindowsFolder(const std::wstring& folder);

// A folder the patch may be installed into: it holds the markers and is not
// within the Windows folder.
bool IsGameFolder(const std::wstring& folder);

// The folder of the file that `install_path` names: the text before its last
// backslash or slash, or the whole text when it has neither. Nothing when the
// text is empty, names nothing that exists, or names a directory; then the
// folder picker decides.
std::optional<std::wstring> FolderFromInstallPath(const std::wstring& install_path);

// The folder picker's seed in "aPaths": the text before its first "?".
std::wstring SeedFromPaths(const std::wstring& paths);

// The game folder: ".\" when this is a game folder, else the folder of
// "InstallPath" when that is one, else the folder picker's choice seeded
// from "aPaths", shown again while the choice is not a game folder. Empty
// when the user cancelled the picker or chose no usable folder. UTF-16, as the registry and the
// picker give it: no folder name is squeezed through the ANSI code page.
std::wstring FindGameFolder();

}  // namespace patcher::win32
