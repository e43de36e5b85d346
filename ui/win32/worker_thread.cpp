#include "ui/win32/worker_thread.h"

#include "install/install_worker.h"
#include "payload/payload_source.h"
#include "ui/text_encoding.h"
#include "ui/win32/program_state.h"
#include "ui/win32/win32_dialog.h"
#include "ui/win32/win32_file_system.h"

namespace patcher::win32 {

DWORD WINAPI InstallWorkerThread(LPVOID dialog) {
  Win32Dialog progress(static_cast<HWND>(dialog));
  Win32FileSystem files(g_file_functions);
  // Entry names are Windows-1251 bytes whatever the system's ANSI code page
  // is; CharLowerA would lower them as that code page reads them.
  InstallContext context{progress,       g_flags, files, g_messages, LoadPayloadResource,
                         LowerCaseCp1251};
  return InstallWorker(context);
}

}  // namespace patcher::win32
