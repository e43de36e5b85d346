/* Holds a file open without sharing, as another program (a running game, a
 * virus scanner) may, so that nobody else can open, replace or delete it.
 * Talks to the test only through files:
 *
 *   hold_open.exe FILE READY RELEASE
 *
 * opens FILE with share mode 0, creates READY once it holds it, and lets go
 * when RELEASE exists. Exit status 0, or 1 when FILE cannot be opened. */
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  CloseHandle(held);
  return 0;
}
