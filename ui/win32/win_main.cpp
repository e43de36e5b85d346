// The Windows program's entry: restricts the DLL search, fills the shared
// tables, finds the game folder, makes it the current directory and runs the
// progress dialog there.
#include <minizip/ioapi.h>

#include "ui/win32/windows_api.h"

#include "ui/win32/dialog_ids.h"
#include "ui/win32/dll_search.h"
#include "ui/win32/game_folder.h"
#include "ui/win32/program_state.h"
#include "ui/win32/progress_dialog.h"
#include "ui/win32/system_functions.h"
#include "ui/win32/win32_zip_files.h"

namespace patcher::win32 {

namespace {

// The process's exit codes: launchers and scripts can tell an install from
// everything else (a failure, a No, a cancel, no game folder, no message
// table).
constexpr int kExitInstalled = 0;
constexpr int kExitNotInstalled = 1;

// The "LOCAL" resource's bytes, or false when it is missing, cannot be loaded
// or is too short to hold even the byte-order mark.
bool LoadMessageResource(const std::uint8_t** bytes, DWORD* size) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(kMessageTableId), "LOCAL");
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  if (loaded == nullptr) return false;
  *bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
  *size = SizeofResource(nullptr, resource);
  return *bytes != nullptr && *size >= 2;
}

int Run(HINSTANCE module) {
  // Without user32 and shell32 nothing could be shown.
  if (!sys::LoadSystemFunctions()) return kExitNotInstalled;
  FillWin32ZipFunctions(&g_file_functions);

  const std::uint8_t* bytes = nullptr;
  DWORD size = 0;
  if (!LoadMessageResource(&bytes, &size)) return kExitNotInstalled;
  g_messages = LoadMessageTable(bytes, size);

  INT_PTR end_code = -1;
  const std::wstring folder = FindGameFolder();
  // A folder that cannot be made current would send the install elsewhere:
  // then nothing is shown and nothing installed.
  if (!folder.empty() && SetCurrentDirectoryW(folder.c_str())) {
    end_code = sys::DialogBoxParamW(module, MAKEINTRESOURCEW(kProgressDialogId), nullptr,
                                    ProgressDialogProc, reinterpret_cast<LPARAM>(module));
  }

  g_messages = MessageTable{};
  return end_code == kEndClosed ? kExitInstalled : kExitNotInstalled;
}

}  // namespace

}  // namespace patcher::win32

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int) {
  // Before anything else can load a DLL.
  patcher::win32::RestrictDllSearchToSystemFolder();
  return patcher::win32::Run(module);
}
