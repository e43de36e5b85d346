/* Holds a file open, as another program (a running game, a virus scanner)
 * may, so that nobody else can replace or delete it. Talks to the test only
 * through files:
 *
 *   hold_open.exe FILE READY RELEASE [read|rwd]
 *
 * opens FILE with share mode 0 (or FILE_SHARE_READ with "read": others may
 * still read it, as a game reads its archives; read, write and delete
 * sharing with "rwd", as a reader that lets anything happen to the file),
 * creates READY once it holds it, and lets go when RELEASE exists. Exit
 * status 0, or 1 when FILE cannot be opened. */
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  DWORD share = 0;
  if (argc == 5 && strcmp(argv[4], "read") == 0) share = FILE_SHARE_READ;
  if (argc == 5 && strcmp(argv[4], "rwd") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  CloseHandle(held);
  return 0;
}
