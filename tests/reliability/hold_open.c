/* Holds a file open, as another program (a running game, a virus scanner)
 * may, so that nobody else can replace or delete it. Talks to the test only
 * through files:
 *
 *   hold_open.exe FILE READY RELEASE [read|rwd|map]
 *
 * opens FILE with share mode 0 (or FILE_SHARE_READ with "read": others may
 * still read it, as a game reads its archives; read, write and delete
 * sharing with "rwd", as a reader that lets anything happen to the file;
 * with "map", maps a view of it and closes both handles, as a program that
 * keeps a file mapped does, so that no open handle shows), creates READY
 * once it holds it, and lets go when RELEASE exists. Exit status 0, or 1
 * when FILE cannot be opened or mapped. */
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  DWORD share = 0;
  if (argc == 5 && strcmp(argv[4], "read") == 0) share = FILE_SHARE_READ;
  const int map = argc == 5 && strcmp(argv[4], "map") == 0;
  if (argc == 5 && strcmp(argv[4], "rwd") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  if (map) share = FILE_SHARE_READ;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  const void* view = NULL;
  if (map) {
    HANDLE mapping = CreateFileMappingA(held, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping != NULL) view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (mapping != NULL) CloseHandle(mapping);
    CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    if (view == NULL) return 1;
  }
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  if (view != NULL) UnmapViewOfFile(view);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}
