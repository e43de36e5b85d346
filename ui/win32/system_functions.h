#pragma once

// The user32 and shell32 functions the program calls, with their Win32
// signatures, found by LoadSystemFunctions in the DLLs loaded from the system
// folder (LoadSystemLibrary). Imported the ordinary way, both DLLs and
// everything they import would be loaded before WinMain restricts the DLL
// search, with the program's folder searched first for what is not a Known
// DLL (under Wine, user32 imports version.dll).

#include "ui/win32/windows_api.h"

#include <shlobj.h>

namespace patcher::win32::sys {

// Loads user32 and shell32 from the system folder and finds every function
// below; false if any is missing. Start-up calls it once, after restricting
// the DLL search and before any of the functions is used.
bool LoadSystemFunctions();

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR template_name, HWND owner, DLGPROC procedure,
                        LPARAM parameter);
BOOL EndDialog(HWND dialog, INT_PTR result);
HICON LoadIconA(HINSTANCE module, LPCSTR name);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
LRESULT SendMessageW(HWND window, UINT message, WPARAM first, LPARAM second);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
BOOL SetWindowTextA(HWND window, LPCSTR text);
// SetClassLongPtrA(GCLP_HICON) on x64, SetClassLongA(GCL_HICON) on x86.
void SetClassIcon(HWND window, HICON icon);

HRESULT SHGetMalloc(IMalloc** allocator);
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW request);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE items, LPWSTR path);

}  // namespace patcher::win32::sys
