#pragma once

#include <string>

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// The path the system reached `file` by (links and junctions resolved),
// without the "\\?\" prefix; empty when it cannot say. Any length.
std::wstring FinalPath(HANDLE file);

// The final path of the file or folder at `path`, opened without following a
// link at the name itself only when `own_name`; empty when it cannot be
// opened.
std::wstring FinalPathOf(const std::wstring& path, bool own_name = false);

// Where the system reached a file or folder: its volume's serial number and
// its path on that volume, links and junctions resolved. Any length, under
// Wine too, whose GetFinalPathNameByHandleW gives up on long paths.
struct ReachedName {
  DWORD volume = 0;
  std::wstring path;  // from the volume's root: "\Games\x\f.txt"
};

// False when the system cannot say.
bool ReachName(HANDLE file, ReachedName* out);

// Whether `path` is `folder` or lies inside it, compared without regard to
// case as Windows compares names.
bool IsWithin(const std::wstring& path, const std::wstring& folder);

}  // namespace patcher::win32
