/* A DLL planted beside patcher.exe (and in the game folder) under the name of
 * one the process may load: uxtheme, version, comctl32 or msimg32. It exports
 * nothing; when any process loads it, it writes PLANTED_NAME.loaded next to
 * itself, holding the path of that process's program, so that a test can tell
 * it was loaded. */
#include <windows.h>

#include <wchar.h>

static void WriteMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH + 32];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == NULL) return;
  wcscpy(slash + 1, PLANTED_NAME L".loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              NULL);
  if (marker == INVALID_HANDLE_VALUE) return;
  wchar_t program[MAX_PATH];
  const DWORD program_length = GetModuleFileNameW(NULL, program, MAX_PATH);
  DWORD written = 0;
  WriteFile(marker, program, program_length * sizeof(wchar_t), &written, NULL);
  CloseHandle(marker);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
  return TRUE;
}
