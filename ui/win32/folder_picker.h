#pragma once

#include <string>

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// Shows the platform's folder browser titled MsgChooseFolder, with `seed` (or
// the current directory when `seed` is null or empty) preselected. Returns the
// chosen folder without a trailing backslash, or empty when the user
// cancelled or chose something without a usable file-system path. Paths are
// UTF-16 throughout: a folder whose name the ANSI code page cannot spell is
// chosen and returned like any other.
std::wstring BrowseForGameFolder(const wchar_t* seed);

// Selects the seed folder, a UTF-16 path passed as the callback data, once
// the browser has initialised. Returns 0 for every message.
int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM parameter, LPARAM data);

}  // namespace patcher::win32
