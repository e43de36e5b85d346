#pragma once

#include <string>

#include "ui/win32/final_path.h"
#include "ui/win32/scoped_handles.h"
#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// Removes empty folders through handles on their names, as RemoveFolder
// promises: only a real folder (not a junction or a link) whose handle
// reached the name's own place in the folder holding it, never in the
// Windows folder, and only when empty, since the system refuses to delete a
// folder that holds anything.
//
// A chain is removed innermost first, so the folder holding one is the next
// to go: it is held open from one call to the next, with where it was
// reached, and then serves as the next folder's own handle. Its volume is
// taken as known then (a folder never changes volumes) and its path asked
// again. Under Wine every open and every question of where a handle lies
// walks all the folders above it, so each folder of a deep chain costs four
// such walks instead of six.
class FolderRemover {
 public:
  void Remove(const std::wstring& path, const ReachedName& windows);
  // Lets go of the folder held.
  void Release();

 private:
  std::wstring held_path_;  // empty while nothing is held
  ScopedHandle held_{INVALID_HANDLE_VALUE};
  DWORD held_volume_ = 0;
};

}  // namespace patcher::win32
