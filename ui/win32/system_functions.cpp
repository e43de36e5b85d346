#include "ui/win32/system_functions.h"

#include "ui/win32/dll_search.h"

namespace patcher::win32::sys {

namespace {

// The exported function `name` of the system folder's `dll`, as `Function`.
template <typename Function>
Function Find(const wchar_t* dll, const char* name) {
  HMODULE module = LoadSystemLibrary(dll);
  FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
  if (found == nullptr) ExitProcess(1);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

constexpr wchar_t kUser32[] = L"user32.dll";
constexpr wchar_t kShell32[] = L"shell32.dll";

}  // namespace

// Each function is looked up once; a function-local static is initialised
// exactly once even when two threads call at the same time.
#define PATCHER_SYSTEM_FUNCTION(dll, name) \
  static const auto function = Find<decltype(&::name)>(dll, #name)

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR template_name, HWND owner, DLGPROC procedure,
                        LPARAM parameter) {
  PATCHER_SYSTEM_FUNCTION(kUser32, DialogBoxParamW);
  return function(module, template_name, owner, procedure, parameter);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  PATCHER_SYSTEM_FUNCTION(kUser32, EndDialog);
  return function(dialog, result);
}

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
  PATCHER_SYSTEM_FUNCTION(kUser32, LoadIconA);
  return function(module, name);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  PATCHER_SYSTEM_FUNCTION(kUser32, MessageBoxW);
  return function(owner, text, caption, type);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM first, LPARAM second) {
  PATCHER_SYSTEM_FUNCTION(kUser32, SendMessageW);
  return function(window, message, first, second);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  PATCHER_SYSTEM_FUNCTION(kUser32, SetDlgItemTextW);
  return function(dialog, id, text);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  PATCHER_SYSTEM_FUNCTION(kUser32, SetWindowTextA);
  return function(window, text);
}

void SetClassIcon(HWND window, HICON icon) {
#ifdef _WIN64
  PATCHER_SYSTEM_FUNCTION(kUser32, SetClassLongPtrA);
  function(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
#else
  PATCHER_SYSTEM_FUNCTION(kUser32, SetClassLongA);
  function(window, GCL_HICON, reinterpret_cast<LONG>(icon));
#endif
}

HRESULT SHGetMalloc(IMalloc** allocator) {
  PATCHER_SYSTEM_FUNCTION(kShell32, SHGetMalloc);
  return function(allocator);
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW request) {
  PATCHER_SYSTEM_FUNCTION(kShell32, SHBrowseForFolderW);
  return function(request);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE items, LPWSTR path) {
  PATCHER_SYSTEM_FUNCTION(kShell32, SHGetPathFromIDListW);
  return function(items, path);
}

#undef PATCHER_SYSTEM_FUNCTION

}  // namespace patcher::win32::sys
