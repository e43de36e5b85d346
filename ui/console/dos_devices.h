#pragma once

// Windows paths of a Wine prefix as host paths. Wine keeps one symbolic link
// per drive in <prefix>/dosdevices/, named by the lower-case letter and a
// colon ("c:" -> ../drive_c), and network shares under dosdevices/unc/.

#include <optional>
#include <string>

namespace patcher {

// Whether `path` is written the Windows way with a drive or a share: "X:..."
// or "\\server\...".
bool IsDrivePath(const std::string& path);

// The host path of a Windows path (UTF-8 text, either separator) under the
// Wine prefix `wine_prefix`:
//   C:\Games\X      -> <prefix>/dosdevices/c:/Games/X
//   C:              -> <prefix>/dosdevices/c:
//   \\server\share  -> <prefix>/dosdevices/unc/server/share
//   Games\X         -> Games/X (relative to the current directory)
// nullopt for a path rooted on no named drive ("\Games") or for a drive path
// when there is no prefix.
std::optional<std::string> MapWindowsPath(const std::string& wine_prefix, const std::string& path);

}  // namespace patcher
