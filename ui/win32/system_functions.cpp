/*
 * Forwards user32 and shell32 calls through pointers looked up at run time instead of through the
 * import table. LoadSystemFunctions fills one shared table, and the wrappers after it pass their
 * arguments on unchanged to the entry they need. No wrapper tests its pointer, so
 * LoadSystemFunctions must have returned true before the first of them is called.
 */
#include "ui/win32/system_functions.h"

#include "ui/win32/dll_search.h"

namespace patcher::win32::sys {

namespace {

constexpr wchar_t kUser32[] = L"user32.dll";
constexpr wchar_t kShell32[] = L"shell32.dll";

// Every function, found once by LoadSystemFunctions on the main thread
// before any window or the install worker exists, and only read afterwards:
// no call ever loads a DLL later (a load then would take the loader lock
// while the other thread might be ending and hold it).
struct Table {
  // The leading :: matters: without it the name would mean this namespace's own wrapper. decltype
  // takes the signature and calling convention from the Windows headers and, being unevaluated,
  // creates no import.
  decltype(&::DialogBoxParamW) dialog_box_param = nullptr;
  decltype(&::EndDialog) end_dialog = nullptr;
  decltype(&::LoadIconA) load_icon = nullptr;
  decltype(&::MessageBoxW) message_box = nullptr;
  decltype(&::SendMessageW) send_message = nullptr;
  decltype(&::SetDlgItemTextW) set_dlg_item_text = nullptr;
  decltype(&::SetWindowTextA) set_window_text = nullptr;
#ifdef _WIN64
  decltype(&::SetClassLongPtrA) set_class_long = nullptr;
#else
  decltype(&::SetClassLongA) set_class_long = nullptr;
#endif
  decltype(&::SHGetMalloc) get_malloc = nullptr;
  decltype(&::SHBrowseForFolderW) browse_for_folder = nullptr;
  decltype(&::SHGetPathFromIDListW) get_path_from_id_list = nullptr;
};

Table g_table;

// Stores null when the module did not load or lacks the name. The function type comes from the
// table entry, not from the name, so the compiler cannot notice a name paired with the wrong
// entry.
template <typename Function>
bool Find(HMODULE module, const char* name, Function* function) {
  FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
  *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
  return found != nullptr;
}

}  // namespace

bool LoadSystemFunctions() {
  HMODULE user32 = LoadSystemLibrary(kUser32);
  HMODULE shell32 = LoadSystemLibrary(kShell32);
  Table& t = g_table;
  // The chain stops at the first name not found and leaves the later entries null: without user32,
  // not even shell32's are looked up. Neither module is freed here, as the pointers lead into
  // them.
  return Find(user32, "DialogBoxParamW", &t.dialog_box_param) &&
         Find(user32, "EndDialog", &t.end_dialog) && Find(user32, "LoadIconA", &t.load_icon) &&
         Find(user32, "MessageBoxW", &t.message_box) &&
         Find(user32, "SendMessageW", &t.send_message) &&
         Find(user32, "SetDlgItemTextW", &t.set_dlg_item_text) &&
         Find(user32, "SetWindowTextA", &t.set_window_text) &&
#ifdef _WIN64
         Find(user32, "SetClassLongPtrA", &t.set_class_long) &&
#else
         Find(user32, "SetClassLongA", &t.set_class_long) &&
#endif
         Find(shell32, "SHGetMalloc", &t.get_malloc) &&
         Find(shell32, "SHBrowseForFolderW", &t.browse_for_folder) &&
         Find(shell32, "SHGetPathFromIDListW", &t.get_path_from_id_list);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR template_name, HWND owner, DLGPROC procedure,
                        LPARAM parameter) {
  return g_table.dialog_box_param(module, template_name, owner, procedure, parameter);
}

BOOL EndDialog(HWND dialog, INT_PTR result) { return g_table.end_dialog(dialog, result); }

HICON LoadIconA(HINSTANCE module, LPCSTR name) { return g_table.load_icon(module, name); }

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return g_table.message_box(owner, text, caption, type);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM first, LPARAM second) {
  return g_table.send_message(window, message, first, second);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  return g_table.set_dlg_item_text(dialog, id, text);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) { return g_table.set_window_text(window, text); }

void SetClassIcon(HWND window, HICON icon) {
#ifdef _WIN64
  // Changes the window's class, so other windows of that class get the icon too.
  g_table.set_class_long(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
#else
  g_table.set_class_long(window, GCL_HICON, reinterpret_cast<LONG>(icon));
#endif
}

HRESULT SHGetMalloc(IMalloc** allocator) { return g_table.get_malloc(allocator); }

// Null when the user cancels; otherwise the caller frees the returned list with the shell's
// allocator.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW request) {
  return g_table.browse_for_folder(request);
}

// The path buffer must hold at least MAX_PATH characters, as no size is passed.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE items, LPWSTR path) {
  return g_table.get_path_from_id_list(items, path);
}

}  // namespace patcher::win32::sys
