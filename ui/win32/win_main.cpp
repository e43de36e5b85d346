// The Windows program's entry: fills the shared tables, finds the game folder,
// makes it the current directory and runs the progress dialog there.
#include <minizip/ioapi.h>
#include <minizip/iowin32.h>

#include "ui/win32/windows_api.h"

#include "ui/win32/dialog_ids.h"
#include "ui/win32/game_folder.h"
#include "ui/win32/program_state.h"
#include "ui/win32/progress_dialog.h"

namespace patcher::win32 {

namespace {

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
  fill_win32_filefunc(&g_file_functions);

  const std::uint8_t* bytes = nullptr;
  DWORD size = 0;
  if (!LoadMessageResource(&bytes, &size)) return -1;
  g_messages = LoadMessageTable(bytes, size);

  const std::string folder = FindGameFolder();
  // A folder that cannot be made current would send the install elsewhere:
  // then nothing is shown and nothing installed.
  if (!folder.empty() && SetCurrentDirectoryA(folder.c_str())) {
    DialogBoxParamA(module, MAKEINTRESOURCEA(kProgressDialogId), nullptr, ProgressDialogProc,
                    reinterpret_cast<LPARAM>(module));
  }

  g_messages = MessageTable{};
  return 0;
}

}  // namespace

}  // namespace patcher::win32

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int) { return patcher::win32::Run(module); }
