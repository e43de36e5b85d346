#pragma once

#include <cstdio>
#include <string>

#include "ui/message_table.h"

namespace patcher {

// Where the game keeps its two registry values, under HKEY_CURRENT_USER.
inline constexpr char kGameKey[] = "Software\\Morrowvane\\Glimmerfen";
inline constexpr char kInstallPathValue[] = "InstallPath";
inline constexpr char kCommonKey[] = "Software\\Morrowvane\\Glimmerfen\\Common";
inline constexpr char kPathsValue[] = "aPaths";

// What the search for the game folder reads besides the current directory.
struct GameFolderSources {
  std::string wine_prefix;  // empty: no registry to read
  const MessageTable& messages;
  std::FILE* out;  // the folder prompt
  std::FILE* in;
};

// Whether "gf.exe" and then "data/game.ini" exist in `folder` (a host
// path); any kind of entry counts, as a directory search finds folders too.
bool MarkersIn(const std::string& folder);

// MarkersIn the current directory.
bool GameMarkersPresent();

// The game folder as a host path from "InstallPath" (narrow Windows-1251
// text): when it names an existing object that is not a folder, the text up
// to its last '\' or '/' (the whole text when it has none), mapped to the
// host. Empty otherwise.
std::string FolderFromInstallPath(const std::string& install_path, const std::string& wine_prefix);

// The game folder as a host path: "." when the markers are here, else the
// folder "InstallPath" points into when the markers are there, else the
// folder chosen at the prompt seeded from "aPaths", asked again while the
// answer names a folder without them. Empty when none was found or chosen.
std::string FindGameFolder(const GameFolderSources& sources);

}  // namespace patcher
