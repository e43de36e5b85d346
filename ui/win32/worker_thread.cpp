#include "ui/win32/worker_thread.h"

#include "install/install_worker.h"
#include "payload/payload_source.h"
#include "ui/win32/program_state.h"
#include "ui/win32/win32_dialog.h"
#include "ui/win32/win32_file_system.h"

namespace patcher::win32 {

namespace {

void LowerCaseWithCharLower(char* name) { CharLowerA(name); }

}  // namespace

DWORD WINAPI InstallWorkerThread(LPVOID dialog) {
  Win32Dialog progress(static_cast<HWND>(dialog));
  Win32FileSystem files;
  InstallContext context{
      progress, g_flags, files, g_messages, LoadPayloadResource, LowerCaseWithCharLower};
  return InstallWorker(context);
}

}  // namespace patcher::win32
