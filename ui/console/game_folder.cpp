/*
 * Finds the game folder by trying the current directory, then the folder from the registry's
 * install path, then the prompt. MarkersIn decides at each stage, so a non-empty result has had
 * both marker entries in it. Registry text stays in its Windows form until HostPathOf converts and
 * maps it.
 */
#include "ui/console/game_folder.h"

#include <optional>

#include <sys/stat.h>

#include "ui/console/dos_devices.h"
#include "ui/console/folder_prompt.h"
#include "ui/console/wine_registry.h"
#include "ui/text_encoding.h"

namespace patcher {

namespace {

bool EntryExists(const char* name) {
  struct stat info;
  // lstat does not follow links, so a link counts as an entry even when its target is gone.
  return ::lstat(name, &info) == 0;
}

std::optional<std::string> HostPathOf(const std::string& ansi_path, const std::string& prefix) {
  return MapWindowsPath(prefix, Cp1251ToUtf8(ansi_path));
}

std::string RegistryFile(const std::string& wine_prefix) { return wine_prefix + "/user.reg"; }

}  // namespace

bool MarkersIn(const std::string& folder) {
  // An empty folder adds no slash, which keeps the names relative to the current directory instead
  // of the root.
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  return EntryExists((base + "gf.exe").c_str()) && EntryExists((base + "data/game.ini").c_str());
}

bool GameMarkersPresent() { return MarkersIn(""); }

std::string FolderFromInstallPath(const std::string& install_path, const std::string& wine_prefix) {
  if (install_path.empty()) return std::string();
  const std::optional<std::string> file = HostPathOf(install_path, wine_prefix);
  struct stat info;
  // Unlike the marker test, stat follows links, so a link to a folder is refused too.
  if (!file || ::stat(file->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::string();
  // The cut is made on the Windows text, before mapping: "C:\Games\GF\gf.exe" gives "C:\Games\GF",
  // which is then mapped by itself.
  const std::size_t separator = install_path.find_last_of("\\/");
  const std::string folder =
      separator == std::string::npos ? install_path : install_path.substr(0, separator);
  return HostPathOf(folder, wine_prefix).value_or(std::string());
}

std::string FindGameFolder(const GameFolderSources& sources) {
  if (GameMarkersPresent()) return ".";
  std::string seed;
  if (!sources.wine_prefix.empty()) {
    const std::string registry = RegistryFile(sources.wine_prefix);
    // The value is anyone's to write: the folder must be a game's.
    const std::string folder = FolderFromInstallPath(
        ReadWineRegistryString(registry, kGameKey, kInstallPathValue), sources.wine_prefix);
    if (!folder.empty() && MarkersIn(folder)) return folder;
    seed = CutSeed(ReadWineRegistryString(registry, kCommonKey, kPathsValue));
  }
  // A folder that is not a game's is not installed into: the prompt comes
  // again until the answer names a game folder or chooses none.
  for (;;) {
    const std::string chosen =
        AskForGameFolder(sources.out, sources.in, sources.messages, seed, sources.wine_prefix);
    // The empty answer has to end the loop: at end of input each further prompt would come back
    // empty at once, and the loop would never finish.
    if (chosen.empty() || MarkersIn(chosen)) return chosen;
  }
}

}  // namespace patcher
