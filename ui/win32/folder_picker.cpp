#include "ui/win32/folder_picker.h"

#include <shlobj.h>

#include "ui/win32/program_state.h"
#include "ui/win32/scoped_handles.h"

namespace patcher::win32 {

int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) {
    SendMessageA(browser, BFFM_SETSELECTIONA, 1, data);
  }
  return 0;
}

std::string BrowseForGameFolder(const char* seed) {
  // The seed must outlive the browser: either the caller's text or this buffer.
  char current_directory[404];
  if (seed == nullptr || seed[0] == '\0') {
    GetCurrentDirectoryA(400, current_directory);
    seed = current_directory;
  }

  ScopedComPtr<IMalloc> allocator;
  if (SHGetMalloc(allocator.Receive()) != 0) return {};

  BROWSEINFOW request{};
  request.hwndOwner = nullptr;
  request.pidlRoot = nullptr;
  request.pszDisplayName = nullptr;
  request.lpszTitle = reinterpret_cast<LPCWSTR>(g_messages.Text(MsgChooseFolder));
  request.ulFlags = BIF_RETURNONLYFSDIRS;
  request.lpfn = BrowseCallbackProc;
  request.lParam = reinterpret_cast<LPARAM>(seed);
  request.iImage = 0;

  char chosen[512];
  bool have_path = false;
  if (LPITEMIDLIST items = SHBrowseForFolderW(&request)) {
    have_path = SHGetPathFromIDListA(items, chosen) != FALSE;
    allocator->Free(items);
  }
  if (!have_path) return {};

  std::string path(chosen);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  // A drive's root ("C:\") is left without any backslash and is refused, as
  // if the user had cancelled.
  if (path.find('\\') == std::string::npos) return {};
  return path;
}

}  // namespace patcher::win32
