#pragma once

#include <string>

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// Where the system reached a file or folder: its volume's serial number and
// its path on that volume, links and junctions resolved. Any length, under
// Wine too, whose GetFinalPathNameByHandleW gives up on long paths.
struct ReachedName {
  DWORD volume = 0;
  std::wstring path;  // from the volume's root: "\Games\x\f.txt"
};

// False when the system cannot say.
bool ReachName(HANDLE file, ReachedName* out);

// The path part of ReachName alone.
bool ReachPath(HANDLE file, std::wstring* out);

// ReachName of the folder at `folder`, opened for its attributes only.
bool ReachFolder(const std::wstring& folder, ReachedName* out);

// The folder holding `path` ("." for a bare name).
std::wstring FolderOf(const std::wstring& path);

// Where the system reaches the Windows folder; false when it cannot say.
bool ReachWindowsFolder(ReachedName* out);

// Whether the folder at `folder` is the Windows folder or lies inside it, as
// the system reaches both (links and junctions resolved); true as well when
// it cannot tell, so that such a folder is never written in.
bool FolderInside(const std::wstring& folder, const ReachedName& windows);

// FolderInside of the folder held by `folder`.
bool HandleInside(HANDLE folder, const ReachedName& windows);

// Whether `path` is `folder` or lies inside it, compared without regard to
// case as Windows compares names.
bool IsWithin(const std::wstring& path, const std::wstring& folder);

}  // namespace patcher::win32
