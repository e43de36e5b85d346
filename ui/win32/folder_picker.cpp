#include "ui/win32/folder_picker.h"

#include <shlobj.h>

#include "ui/win32/program_state.h"
#include "ui/win32/scoped_handles.h"
#include "ui/win32/system_functions.h"

namespace patcher::win32 {

namespace {

// The current directory, whatever its length; empty if it cannot be read.
std::wstring CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring path(needed, L'\0');
  const DWORD written = GetCurrentDirectoryW(needed, path.data());
  if (written == 0 || written >= needed) return {};
  path.resize(written);
  return path;
}

}  // namespace

int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) {
    sys::SendMessageW(browser, BFFM_SETSELECTIONW, 1, data);
  }
  return 0;
}

std::wstring BrowseForGameFolder(const wchar_t* seed) {
  // The seed must outlive the browser: either the caller's text or this one.
  std::wstring current_directory;
  if (seed == nullptr || seed[0] == L'\0') {
    current_directory = CurrentDirectory();
    seed = current_directory.c_str();
  }

  ScopedComPtr<IMalloc> allocator;
  if (sys::SHGetMalloc(allocator.Receive()) != 0) return {};

  BROWSEINFOW request{};
  request.hwndOwner = nullptr;
  request.pidlRoot = nullptr;
  request.pszDisplayName = nullptr;
  request.lpszTitle = reinterpret_cast<LPCWSTR>(g_messages.Text(MsgChooseFolder));
  request.ulFlags = BIF_RETURNONLYFSDIRS;
  request.lpfn = BrowseCallbackProc;
  request.lParam = seed[0] != L'\0' ? reinterpret_cast<LPARAM>(seed) : 0;
  request.iImage = 0;

  // SHGetPathFromIDListW writes at most MAX_PATH characters.
  wchar_t chosen[MAX_PATH + 1] = {};
  bool have_path = false;
  if (LPITEMIDLIST items = sys::SHBrowseForFolderW(&request)) {
    have_path = sys::SHGetPathFromIDListW(items, chosen) != FALSE;
    allocator->Free(items);
  }
  if (!have_path) return {};

  std::wstring path(chosen);
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  // A drive's root ("C:\") is left without any backslash and is refused, as
  // if the user had cancelled.
  if (path.find(L'\\') == std::wstring::npos) return {};
  return path;
}

}  // namespace patcher::win32
