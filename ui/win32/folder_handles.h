#pragma once

#include <string>

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// A folder held open so that folders are made in it through the handle:
// for its attributes only, shared for reading and writing but not for
// deletion, so that on Windows nobody renames or removes it while it is
// held (Wine does not keep anyone from it), and what is made through the
// handle lands in it whatever its path has become.
// INVALID_HANDLE_VALUE when it cannot be opened or is no folder.
HANDLE OpenFolderToMakeIn(const std::wstring& folder);

// Creates the folder `name` (one name, no separator) in the folder held by
// `parent` through that handle (NtCreateFile relative to it), so that the
// path is not looked up again from the drive's root; under Wine each look-up
// walks every folder above it. Returns the new folder, held as
// OpenFolderToMakeIn holds one; INVALID_HANDLE_VALUE when something stands
// at the name already or it cannot be made.
HANDLE MakeFolderIn(HANDLE parent, const std::wstring& name);

}  // namespace patcher::win32
